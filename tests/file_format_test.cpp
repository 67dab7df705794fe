// The file's on-disk format, seen from outside the writer: HDF5's own
// inspection tools (h5ls for where each object lives, h5debug for how it is
// encoded) rather than the library calls the writer goes through. Every
// object must be in a form that HDF5 1.8 reads, so that a file from any
// release opens in every reader.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "support.hpp"

namespace tavro_test {
namespace {

// What HDF5 1.8 reads: superblock versions up to 2, object headers up to 2,
// messages (layout, datatype, dataspace, attribute, fill value) up to 3,
// and chunked datasets indexed by a version 1 B-tree only.
constexpr int kNewestSuperblock = 2;
constexpr int kNewestHeader = 2;
constexpr int kNewestMessage = 3;

struct Encoding {
  int header = -1;
  std::map<std::string, int> newest_message;  // message kind -> highest version in it
  int layout = -1;
  std::string layout_type;
  std::string chunk_index;
};

// One object header as h5debug prints it.
Encoding encoding_at(const std::string &file, const std::string &address) {
  std::istringstream dump(command_output("h5debug " + shell_quote(file) + " " + address));
  const std::regex message(R"(^\s+Message ID \(sequence number\):\s+0x[0-9a-f]+ `(\w+)')");
  const std::regex version(R"(^(\s*)Version:\s+(\d+))");
  const std::regex type(R"(^\s+Type:\s+(\S.*\S))");
  const std::regex index(R"(^\s+Index Type:\s+(\S.*\S))");
  Encoding encoding;
  std::string kind;
  std::smatch m;
  for (std::string line; std::getline(dump, line);) {
    if (std::regex_search(line, m, message)) {
      kind = m[1];
    } else if (std::regex_search(line, m, version)) {
      const int number = std::stoi(m[2]);
      if (kind.empty()) {
        if (encoding.header < 0) encoding.header = number;
      } else {
        int &newest = encoding.newest_message.try_emplace(kind, number).first->second;
        newest = std::max(newest, number);
        if (kind == "layout" && encoding.layout < 0) encoding.layout = number;
      }
    } else if (kind == "layout" && encoding.layout_type.empty() && std::regex_search(line, m, type)) {
      encoding.layout_type = m[1];
    } else if (kind == "layout" && std::regex_search(line, m, index)) {
      encoding.chunk_index = m[1];
    }
  }
  return encoding;
}

// Every object's path, kind and header address, from h5ls.
struct Located {
  std::string path;
  bool dataset;
  std::string address;
};

std::vector<Located> locate_objects(const std::string &file) {
  std::istringstream listing(command_output("h5ls -rv " + shell_quote(file)));
  const std::regex object(R"(^(/.*?)\s+(Group|Dataset)\b)");
  const std::regex location(R"(^\s+Location:\s+\d+:(\d+))");
  std::vector<Located> found;
  std::smatch m;
  Located current;
  bool open = false;
  for (std::string line; std::getline(listing, line);) {
    if (std::regex_search(line, m, object)) {
      current = {std::regex_replace(std::string(m[1]), std::regex(R"(\\(.))"), "$1"), m[2] == "Dataset", ""};
      open = true;
    } else if (open && std::regex_search(line, m, location)) {
      current.address = m[1];
      found.push_back(current);
      open = false;
    }
  }
  return found;
}

class FileFormat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    run_ = write_or_take_file(dir_->path());
  }
  void SetUp() override { ASSERT_EQ(run_.exit_code, 0) << "the writer failed: " << run_.stderr_text; }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string file() { return *dir_ / kOutput; }

  static std::unique_ptr<TempDir> dir_;
  static RunResult run_;
};
std::unique_ptr<TempDir> FileFormat::dir_;
RunResult FileFormat::run_;

TEST_F(FileFormat, EveryObjectIsInAFormThatHdf5_1_8Reads) {
  std::smatch m;
  const std::string superblock = command_output("h5debug " + shell_quote(file()));
  ASSERT_TRUE(std::regex_search(superblock, m, std::regex(R"(Superblock version number:\s+(\d+))")));
  EXPECT_LE(std::stoi(m[1]), kNewestSuperblock);

  const std::vector<Located> objects = locate_objects(file());
  // The five fields, the two scales, the structure text, and their groups.
  size_t datasets = 0;
  for (const Located &object : objects) datasets += object.dataset;
  EXPECT_EQ(objects.size(), 17u);
  EXPECT_EQ(datasets, 8u);

  for (const Located &object : objects) {
    SCOPED_TRACE(object.path + " at " + object.address);
    const Encoding encoding = encoding_at(file(), object.address);
    EXPECT_GE(encoding.header, 1);
    EXPECT_LE(encoding.header, kNewestHeader);
    for (const auto &[kind, version] : encoding.newest_message) {
      SCOPED_TRACE(kind + " message");
      EXPECT_LE(version, kNewestMessage);
    }
    if (!object.dataset) continue;
    EXPECT_GE(encoding.layout, 1);
    EXPECT_LE(encoding.layout, kNewestMessage);
    const bool chunked =
        object.path.find("/Time") != std::string::npos || object.path.find("/AvkMatrix") != std::string::npos;
    EXPECT_EQ(encoding.layout_type, chunked ? "Chunked" : "Contiguous");
    EXPECT_EQ(encoding.chunk_index, chunked ? "v1 B-tree" : "");
  }
}

}  // namespace
}  // namespace tavro_test
