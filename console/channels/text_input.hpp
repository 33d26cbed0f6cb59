// Inside the channels: a text file opened for reading, read as its items are asked for.
#pragma once

#include <string>

#include "console/channels/reader.hpp"

namespace zelk::detail {

struct TextInput {
  int fd = -1;
  TextReader reader;
};

// Opens the regular file at the host path for reading; refused when it is larger than a text
// input may be.
TextInput openInput(const std::string& path);
// Read only: nothing can be lost.
void closeInput(TextInput& file);

}  // namespace zelk::detail
