// Giving up the directory the channels made: what this run made in it goes, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "console/channels/channels.hpp"
#include "support/temp_dir.hpp"

namespace zelk::detail {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

Names entries(const fs::path& directory) {
  Names names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

class MadeDirectoryTest : public ::testing::Test {
 protected:
  // A finished text file, a record file still open with a record, and a text file begun.
  void makeFiles() {
    channels_.makeDirectory("OUT");
    channels_.open("OUT\\KEY.SAD", FileMode::TextOutput, 3, 0);
    channels_.emit(3, "KEY\r\n");
    channels_.close(3);
    channels_.open("OUT\\YOURDATA.RAD", FileMode::Records, 5, 4);
    channels_.defineRecord(5, {4});
    channels_.putRecord(5, 1);
    channels_.open("OUT\\HEADINGS.SAD", FileMode::TextOutput, 3, 0);
    channels_.emit(3, "UNFINISHED");
  }

  test::WorkDir work_{"zelk-made"};
  Channels channels_;
};

TEST_F(MadeDirectoryTest, EveryFileMadeGoesWithTheDirectoryAndItsChannels) {
  makeFiles();
  channels_.removeMadeDirectory();
  EXPECT_EQ(entries("."), Names{});
  EXPECT_THROW(channels_.putRecord(5, 2), DeviceFailure) << "the record channel is closed";
  // Nothing is left to give up, and a channel can be opened again.
  EXPECT_NO_THROW(channels_.removeMadeDirectory());
  channels_.open("OTHER.SAD", FileMode::TextOutput, 3, 0);
  channels_.close(3);
  EXPECT_EQ(entries("."), Names{"OTHER.SAD"});
}

TEST_F(MadeDirectoryTest, WhatAnotherProcessPutThereStaysWithTheDirectory) {
  makeFiles();
  writeFile("OUT/THEIRS", "THEIRS");
  // Their file in place of one this run made.
  fs::remove("OUT/KEY.SAD");
  writeFile("OUT/KEY.SAD", "THEIR KEY");
  EXPECT_THROW(channels_.removeMadeDirectory(), DeviceFailure);
  EXPECT_EQ(entries("OUT"), (Names{"KEY.SAD", "THEIRS"}));
  std::ifstream key("OUT/KEY.SAD", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(key), {}), "THEIR KEY");
}

// What is left is said: the directory, where it was moved to.
TEST_F(MadeDirectoryTest, AMovedDirectoryIsEmptiedWhereItIsAndTheNewOneOfItsNameStays) {
  makeFiles();
  fs::rename("OUT", "OUT.old");
  fs::create_directory("OUT");
  std::string failure;
  try {
    channels_.removeMadeDirectory();
  } catch (const DeviceFailure& caught) {
    failure = caught.what();
  }
  EXPECT_EQ(failure,
            "Cannot remove directory OUT: it was moved to " + fs::canonical("OUT.old").string());
  EXPECT_EQ(entries("."), (Names{"OUT", "OUT.old"}));
  EXPECT_EQ(entries("OUT.old"), Names{});
}

// Removed by another process with everything in it, the directory leaves nothing to give up.
TEST_F(MadeDirectoryTest, ARemovedDirectoryLeavesNothing) {
  makeFiles();
  fs::remove_all("OUT");
  EXPECT_NO_THROW(channels_.removeMadeDirectory());
  EXPECT_EQ(entries("."), Names{});
}

}  // namespace
}  // namespace zelk::detail
