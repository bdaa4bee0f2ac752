# OPERA benchmarks (opera_bench.py): `sk_opera decode` of a 3800 x 4400
# frame with a box, and the inverse LAEA projection alone, each against
# h5py + numpy + pyproj as ratios.
if(TARGET sk_opera)
  add_executable(opera_laea_bench opera_laea_bench.cpp)
  target_link_libraries(opera_laea_bench PRIVATE sk_opera_core)
  add_custom_target(bench_sk_obs_opera
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/opera_bench.py $<TARGET_FILE:sk_opera>
            $<TARGET_FILE:opera_laea_bench> ${PROJECT_SOURCE_DIR}/components/sk-obs/tests/data/make_opera_frames.py
            ${CMAKE_BINARY_DIR}/bench-data/sk-obs-opera
    DEPENDS sk_opera opera_laea_bench
    USES_TERMINAL)
endif()
