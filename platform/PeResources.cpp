#include "PeResources.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Upper bounds that no sound image comes near; they keep a damaged header
// from making us allocate or walk without limit.
constexpr uint32_t kMaxOptionalHeader = 4096;
constexpr uint32_t kMaxResourceDirectory = 16u << 20;
constexpr uint32_t kMaxResourceData = 1u << 20;
constexpr uint16_t kResourceDataDirectory = 2;

struct Section {
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawPointer;
};

struct Image {
  uint32_t resourceRva = 0;
  uint32_t resourceSize = 0;
  std::vector<Section> sections;
};

// The offset of the PE signature, when the DOS header points at one.
std::optional<uint32_t> peHeaderOffset(const BinaryFile& file) {
  uint8_t dos[64];
  if (!file.readAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  uint32_t at = le32(dos + 0x3C);
  uint8_t sig[4];
  if (!file.readAt(at, sig, sizeof sig) || std::memcmp(sig, "PE\0\0", 4) != 0) return std::nullopt;
  return at;
}

std::optional<Image> readImage(const BinaryFile& file) {
  auto pe = peHeaderOffset(file);
  if (!pe) return std::nullopt;
  uint8_t coff[20];
  if (!file.readAt(uint64_t{*pe} + 4, coff, sizeof coff)) return std::nullopt;
  uint16_t sectionCount = le16(coff + 2);
  uint16_t optionalSize = le16(coff + 16);
  if (optionalSize > kMaxOptionalHeader) return std::nullopt;
  uint64_t optionalAt = uint64_t{*pe} + 24;
  auto opt = file.readRange(optionalAt, optionalSize);
  if (!opt || opt->size() < 2) return std::nullopt;

  // The data directories follow the fields that differ between PE32 and PE32+.
  uint32_t countAt, directoriesAt;
  switch (le16(opt->data())) {
    case 0x10B:
      countAt = 92, directoriesAt = 96;
      break;
    case 0x20B:
      countAt = 108, directoriesAt = 112;
      break;
    default:
      return std::nullopt;
  }
  uint32_t entryEnd = directoriesAt + (kResourceDataDirectory + 1) * 8;
  if (opt->size() < entryEnd || le32(opt->data() + countAt) <= kResourceDataDirectory)
    return std::nullopt;
  Image image;
  image.resourceRva = le32(opt->data() + entryEnd - 8);
  image.resourceSize = le32(opt->data() + entryEnd - 4);
  if (image.resourceRva == 0 || image.resourceSize == 0) return std::nullopt;

  auto table = file.readRange(optionalAt + optionalSize, std::size_t{sectionCount} * 40);
  if (!table) return std::nullopt;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint8_t* s = table->data() + std::size_t{i} * 40;
    image.sections.push_back({le32(s + 12), le32(s + 16), le32(s + 20)});
  }
  return image;
}

// The file offset of an address of the loaded image and how many bytes from
// there the section holds in the file.
struct FileSpan {
  uint64_t offset;
  uint64_t available;
};

std::optional<FileSpan> mapRva(const Image& image, uint32_t rva) {
  for (const Section& s : image.sections) {
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize) {
      uint32_t into = rva - s.virtualAddress;
      return FileSpan{uint64_t{s.rawPointer} + into, uint64_t{s.rawSize} - into};
    }
  }
  return std::nullopt;
}

// One level of the resource tree, read from the directory's bytes.
struct DirectoryEntry {
  uint32_t name;    // a number, unless the high bit is set (then a string)
  uint32_t target;  // offset in the directory; high bit set for a subdirectory
  bool isNumbered() const { return (name & 0x80000000u) == 0; }
  bool isDirectory() const { return (target & 0x80000000u) != 0; }
  uint32_t offset() const { return target & 0x7FFFFFFFu; }
};

std::optional<std::vector<DirectoryEntry>> readDirectory(const std::vector<uint8_t>& dir,
                                                         uint32_t at) {
  if (dir.size() < 16 || at > dir.size() - 16) return std::nullopt;
  std::size_t count = std::size_t{le16(&dir[at + 12])} + le16(&dir[at + 14]);
  if (count * 8 > dir.size() - at - 16) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* e = &dir[at + 16 + i * 8];
    entries.push_back({le32(e), le32(e + 4)});
  }
  return entries;
}

const DirectoryEntry* findNumbered(const std::vector<DirectoryEntry>& level, uint32_t id) {
  for (const auto& e : level)
    if (e.isNumbered() && e.name == id) return &e;
  return nullptr;
}

// The level an entry leads to; nothing when there is no entry or it is not a
// directory.
std::optional<std::vector<DirectoryEntry>> subdirectory(const std::vector<uint8_t>& dir,
                                                        const DirectoryEntry* entry) {
  if (!entry || !entry->isDirectory()) return std::nullopt;
  return readDirectory(dir, entry->offset());
}

}  // namespace

std::optional<std::vector<uint8_t>> readPeResource(const BinaryFile& file, uint16_t type,
                                                   uint16_t preferredId) {
  auto image = readImage(file);
  if (!image) return std::nullopt;
  auto root = mapRva(*image, image->resourceRva);
  if (!root) return std::nullopt;
  uint64_t dirSize =
      std::min<uint64_t>({image->resourceSize, root->available, uint64_t{kMaxResourceDirectory}});
  auto dir = file.readRange(root->offset, static_cast<std::size_t>(dirSize));
  if (!dir) return std::nullopt;

  // Three levels: type, name, language.
  auto types = readDirectory(*dir, 0);
  if (!types) return std::nullopt;
  auto names = subdirectory(*dir, findNumbered(*types, type));
  if (!names || names->empty()) return std::nullopt;
  const DirectoryEntry* name = findNumbered(*names, preferredId);
  auto languages = subdirectory(*dir, name ? name : &names->front());
  if (!languages || languages->empty() || languages->front().isDirectory()) return std::nullopt;

  uint32_t dataEntry = languages->front().offset();
  if (dir->size() < 16 || dataEntry > dir->size() - 16) return std::nullopt;
  uint32_t dataRva = le32(&(*dir)[dataEntry]);
  uint32_t dataSize = le32(&(*dir)[dataEntry + 4]);
  if (dataSize == 0 || dataSize > kMaxResourceData) return std::nullopt;
  auto data = mapRva(*image, dataRva);
  if (!data || data->available < dataSize) return std::nullopt;
  return file.readRange(data->offset, dataSize);
}

}  // namespace platform
