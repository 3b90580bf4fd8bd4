#pragma once
// Whole byte strings written and read through the programs' own file paths:
// an OutputFile published, an opened file source read to its end.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/stream.h"

namespace lumenwick::test {

inline void WriteOutput(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        bool replace = true, stream::StopRequested stop = {},
                        stream::PhaseReport report = {}) {
  stream::OutputFile out(path, replace, std::move(stop), std::move(report));
  out.WriteAt(0, bytes.data(), bytes.size());
  out.Publish();
}

inline std::vector<std::uint8_t> ReadSource(const std::filesystem::path& path,
                                            stream::FileId* id = nullptr) {
  const auto source = stream::OpenFileSource(path);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(source->Size()));
  source->ReadAt(0, bytes.data(), bytes.size());
  source->CheckSize();
  if (id) source->Identity(*id);
  return bytes;
}

}  // namespace lumenwick::test
