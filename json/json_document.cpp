// A JSON text parsed with the place of every value and member name. The parser is nlohmann's,
// driven through its SAX interface: it reads the text through an iterator that counts the bytes
// it has taken, and each event knows that its token ends there and starts at the first byte after
// the previous token that is neither a blank, a line end, a tab nor a separator.
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/definition_rules_internal.hpp"
#include "json/json_document_internal.hpp"
#include "model/model.hpp"

namespace zelk::json {

namespace {

using rules::quotedText;

constexpr std::size_t kKeptDepth = 3;  // the definition, its list of fields, a field

// Byte offsets as lines and columns; cheap when asked in increasing order.
class Locator {
 public:
  explicit Locator(std::string_view text)
      : text_(text), bom_(text.substr(0, 3) == "\xEF\xBB\xBF") {}

  Place at(std::size_t offset) {
    if (offset < offset_) *this = Locator(text_);
    for (; offset_ < offset && offset_ < text_.size(); ++offset_) {
      const auto byte = static_cast<unsigned char>(text_[offset_]);
      if (byte == '\n') {
        ++place_.line;
        place_.column = 1;
      } else if ((byte & 0xC0) != 0x80 && !(bom_ && offset_ == 0)) {
        ++place_.column;  // a continuation byte belongs to the character before; a BOM is none
      }
    }
    return place_;
  }

 private:
  std::string_view text_;
  bool bom_;  // the text begins with a byte order mark, which editors do not count
  std::size_t offset_ = 0;
  Place place_;
};

// The parser's input: the text's bytes, counting in `taken` how many it has read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  std::size_t* taken_;
};

// Builds the parsed value and its Document from the parser's events. The value is kept to the
// depth of a field's members, a container below that empty, so that its type still shows; an
// array keeps one element more than a definition has fields, which is enough to refuse it.
class PlacingSax {
 public:
  PlacingSax(std::string_view text, const std::size_t& taken, Json& root, Document& document)
      : text_(text), taken_(taken), root_(root), document_(document), locator_(text) {}

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool flag) { return value(Json(flag)); }
  bool number_integer(Json::number_integer_t number) { return value(Json(number)); }
  bool number_unsigned(Json::number_unsigned_t number) { return value(Json(number)); }
  bool number_float(Json::number_float_t number, const Json::string_t& text) {
    const bool whole = text.find_first_of(".eE") == std::string::npos;
    return value(Json(number), whole ? &text : nullptr);
  }
  bool string(Json::string_t& text) { return value(Json(std::move(text))); }
  bool binary(Json::binary_t& /*bytes*/) { return value(Json(nullptr)); }  // not in JSON text
  bool start_object(std::size_t /*elements*/) { return open(Json::object()); }
  bool start_array(std::size_t /*elements*/) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    const Place place = locator_.at(tokenStart());
    if (skipped_ > 0) return true;
    Frame& top = frames_.back();
    if (top.node->contains(name)) {
      document_.problems.push_back(
          {place.line, place.column, "member " + quotedText(name) + " is given twice"});
      top.dropNext = true;
      return true;
    }
    top.nextPointer = pointerStep(top.pointer, name);
    top.nextKey = std::move(name);
    document_.members[top.nextPointer] = place;
    return true;
  }

  // The parse ends at the first error; `bytesRead` counts the bytes read up to and with the one at
  // fault (one past the end for an end that comes too early).
  bool parse_error(std::size_t bytesRead, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) {
    const Place place = locator_.at(bytesRead > 0 ? bytesRead - 1 : 0);
    // The text after nlohmann's "[json.exception.parse_error.101] parse error at line 1, column
    // 8: ", whose place counts bytes.
    std::string_view what = error.what();
    const std::size_t lead = what.find(": ", what.find("parse error"));
    if (lead != std::string_view::npos) what.remove_prefix(lead + 2);
    // What it quotes of the text may hold any byte: the line stays one line of ASCII.
    std::string shown(what);
    for (char& c : shown) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 32 || byte > 126) c = '?';
    }
    document_.problems = {{place.line, place.column, "the text is not JSON: " + shown}};
    return false;
  }

 private:
  struct Frame {
    Json* node;
    std::string pointer;
    std::string nextKey;      // objects: the member whose value comes next
    std::string nextPointer;  // and its pointer
    bool dropNext = false;    // its name was given before: the value is left out
  };

  // Where the token just read starts.
  std::size_t tokenStart() {
    std::size_t at = end_;
    if (at == 0 && text_.substr(0, 3) == "\xEF\xBB\xBF") at = 3;  // the parser skips a BOM
    while (at < text_.size() &&
           std::string_view(" \t\n\r:,").find(text_[at]) != std::string_view::npos) {
      ++at;
    }
    end_ = taken_;
    return at;
  }

  // The slot of the value that starts at `start`, placed; nullptr for a value left out.
  Json* slot(std::size_t start, std::string& pointer) {
    Json* target = nullptr;
    if (frames_.empty()) {
      pointer.clear();
      target = &root_;
    } else if (Frame& top = frames_.back(); top.node->is_array()) {
      if (top.node->size() > static_cast<std::size_t>(MaxFields)) return nullptr;
      pointer = pointerStep(top.pointer, std::to_string(top.node->size()));
      top.node->push_back(nullptr);
      target = &top.node->back();
    } else if (top.dropNext) {
      top.dropNext = false;
      return nullptr;
    } else {
      pointer = top.nextPointer;
      target = &(*top.node)[top.nextKey];
    }
    document_.values[pointer] = locator_.at(start);
    return target;
  }

  bool value(Json parsed, const std::string* hugeInteger = nullptr) {
    const std::size_t start = tokenStart();
    if (skipped_ > 0) return true;
    std::string pointer;
    if (Json* target = slot(start, pointer)) {
      *target = std::move(parsed);
      if (hugeInteger != nullptr) document_.hugeIntegers[pointer] = *hugeInteger;
    }
    return true;
  }

  bool open(Json container) {
    const std::size_t start = tokenStart();
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    std::string pointer;
    Json* target = slot(start, pointer);
    if (target == nullptr || frames_.size() >= kKeptDepth) {
      if (target != nullptr) *target = std::move(container);
      skipped_ = 1;
      return true;
    }
    *target = std::move(container);
    frames_.push_back({target, pointer, {}, {}, false});
    return true;
  }

  bool close() {
    tokenStart();
    if (skipped_ > 0) {
      --skipped_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  std::string_view text_;
  const std::size_t& taken_;
  Json& root_;
  Document& document_;
  Locator locator_;
  std::size_t end_ = 0;  // where the previous token ended
  std::vector<Frame> frames_;
  int skipped_ = 0;  // the depth inside a container whose contents are left out
};

}  // namespace

std::string pointerStep(const std::string& pointer, std::string_view key) {
  std::string step = pointer + "/";
  for (const char c : key) {
    if (c == '~') {
      step += "~0";
    } else if (c == '/') {
      step += "~1";
    } else {
      step += c;
    }
  }
  return step;
}

bool parseDocument(std::string_view text, Json& root, Document& document) {
  std::size_t taken = 0;
  PlacingSax sax(text, taken, root, document);
  const CountingIterator first(text.data(), &taken);
  const CountingIterator last(text.data() + text.size(), &taken);
  return Json::sax_parse(first, last, &sax);
}

}  // namespace zelk::json
