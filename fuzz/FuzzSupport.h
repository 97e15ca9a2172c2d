// Helpers shared by the fuzz targets: a private machine root for the units
// that write files, and the input written to a file for the parsers that
// read one. Each fuzz target is one LLVMFuzzerTestOneInput; the same source
// builds either as a libFuzzer program (CORVINA_FUZZ) or, in the normal
// build, as a replay program that runs the seed corpus through it.
//
// Thread-safety: a fuzz target runs its inputs one at a time on one thread.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A folder of this process's own under the temporary folder, created once
// and set as CORVINA_ROOT; it goes when the process ends.
inline const std::filesystem::path& Folder() {
  struct Holder {
    std::filesystem::path path;
    Holder() {
      path =
          std::filesystem::temp_directory_path() / ("corvina_fuzz_" + std::to_string(::getpid()));
      std::filesystem::create_directories(path);
      ::setenv("CORVINA_ROOT", path.c_str(), 1);
    }
    ~Holder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Holder holder;
  return holder.path;
}

// Writes the bytes to the file name in Folder() and returns its path.
inline std::string WriteInput(const uint8_t* data, std::size_t size, const std::string& name) {
  std::filesystem::path path = Folder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path.string();
}

// The input split at each byte sep.
inline std::vector<std::string> Split(const uint8_t* data, std::size_t size, char sep) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<char>(data[i]) == sep)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  return parts;
}

}  // namespace fuzz
