// Robinson's table: the length of a parallel (X) and its distance from the
// equator (Y) every 5 degrees of latitude from 0 to 90, as fractions of the
// equator's length and of the pole's distance.
#pragma once

namespace skarvel::render {

inline constexpr double kRobinsonX[19] = {1.0000, 0.9986, 0.9954, 0.9900, 0.9822, 0.9730, 0.9600,
                                          0.9427, 0.9216, 0.8962, 0.8679, 0.8350, 0.7986, 0.7597,
                                          0.7186, 0.6732, 0.6213, 0.5722, 0.5322};
inline constexpr double kRobinsonY[19] = {0.0000, 0.0620, 0.1240, 0.1860, 0.2480, 0.3100, 0.3720,
                                          0.4340, 0.4958, 0.5571, 0.6176, 0.6769, 0.7346, 0.7903,
                                          0.8435, 0.8936, 0.9394, 0.9761, 1.0000};

}  // namespace skarvel::render
