// The folder of planes that compare_parcel_outputs.py reads: every plane a
// file NAME.f64 of native doubles, listed in manifest.txt as
// "NAME KIND COUNT" (KIND: energy J/kg, height m, temperature, index).
#pragma once

#include <fstream>
#include <string>
#include <vector>

struct PlaneDump {
  std::string dir;
  std::ofstream manifest;

  // Opens DIR/manifest.txt; false when it cannot be written.
  bool open(const std::string& folder) {
    dir = folder;
    manifest.open(dir + "/manifest.txt");
    return static_cast<bool>(manifest);
  }

  // Writes one plane and lists it; false when either write failed.
  bool put(const std::string& name, const char* kind, const std::vector<double>& v) {
    std::ofstream f(dir + "/" + name + ".f64", std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
    manifest << name << ' ' << kind << ' ' << v.size() << '\n';
    return static_cast<bool>(f) && static_cast<bool>(manifest);
  }
};
