#pragma once
// The controller's event memory as the simulator holds it: 6144 pages of 512 bytes, each
// page 32 event records of 16 bytes. Page address a (as carried in a read-page request)
// selects page a / 2, that is memory bytes (a / 2) * 512 .. (a / 2) * 512 + 511.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr std::size_t kRecordBytes = 16;
constexpr std::size_t kPageBytes = 512;
constexpr std::size_t kRecordsPerPage = kPageBytes / kRecordBytes;
constexpr std::size_t kPageCount = 6144;
constexpr std::size_t kImageBytes = kPageBytes * kPageCount; // 3,145,728
constexpr std::size_t kRecordCapacity = kImageBytes / kRecordBytes; // 196,608

using Image = std::vector<std::uint8_t>;

// Builds an image from a generator spec: "demo", "blank" or "full:N".
// Returns false and fills `error` for an unknown or out-of-range spec.
bool generateImage(const std::string &spec, std::uint32_t seed, Image &image, std::string &error);

// Reads an image file, which must hold exactly kImageBytes bytes.
bool loadImage(const std::string &path, Image &image, std::string &error);
bool saveImage(const std::string &path, const Image &image, std::string &error);

// Memory offset of the page that a request's page address selects; addresses past the
// end of memory give kImageBytes (read as erased memory).
std::size_t pageOffset(unsigned pageAddress);

} // namespace sim
