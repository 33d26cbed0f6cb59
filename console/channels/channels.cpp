// The facade of the file channels: each channel holds a file of one kind, whose own file does its
// work (text_input, text_output, record_file), and the directory made is made_directory's.
#include "console/channels/channels.hpp"

#include <array>
#include <optional>
#include <utility>
#include <variant>

#include "console/channels/made_directory.hpp"
#include "console/channels/paths.hpp"
#include "console/channels/record_file.hpp"
#include "console/channels/text_input.hpp"
#include "console/channels/text_output.hpp"

namespace zelk::detail {
namespace {

using Channel = std::variant<std::monostate, TextInput, TextOutput, RecordFile>;

}  // namespace

// What the channels share: the step hook, one slot per channel and the directory made. An empty
// slot (monostate) is a closed channel; the kind held in a slot decides which operations the
// channel accepts.
struct Channels::State {
  explicit State(StepHook& hook) : steps(hook), made(hook) {}
  StepHook& steps;
  std::array<Channel, kChannels> channels;
  MadeDirectory made;

  Channel& at(int channel) {
    // Channels count from 1 and slots from 0: channel 1 is slot 0.
    return channels[static_cast<std::size_t>(checkedChannel(channel) - 1)];
  }
  Channel& open(int channel) {
    Channel& slot = at(channel);
    if (std::holds_alternative<std::monostate>(slot)) {
      throw DeviceFailure("File not open on channel " + std::to_string(channel));
    }
    return slot;
  }
  template <class Kind>
  Kind& as(int channel, const char* mode) {
    // A closed channel already fails here with its own message, so the throw below means an open
    // channel of another kind.
    Channel& slot = open(channel);
    if (auto* kind = std::get_if<Kind>(&slot)) return *kind;
    throw DeviceFailure("Channel " + std::to_string(channel) + " is not open for " + mode);
  }
};

Channels::Channels(StepHook& steps) : state_(std::make_unique<State>(steps)) {}

// Lets go of what is still open without calling the step hook or finishing text files. A failure
// while discarding text is swallowed, since an exception leaving a destructor would end the
// process.
Channels::~Channels() {
  for (Channel& slot : state_->channels) {
    if (auto* input = std::get_if<TextInput>(&slot)) {
      closeInput(*input);
    } else if (auto* text = std::get_if<TextOutput>(&slot)) {
      try {
        discardText(*text);
      } catch (const DeviceFailure&) {
      }
    } else if (auto* records = std::get_if<RecordFile>(&slot)) {
      leaveRecords(*records);
    }
  }
}

void Channels::open(const std::string& name, FileMode mode, int channel, int recordLength) {
  // The hook runs before the slot or the disk is touched, so a failure it throws leaves the
  // channel closed and no file made.
  switch (mode) {
    case FileMode::TextInput:
      state_->steps.beforeStep(Device::OpenRead);
      break;
    case FileMode::TextOutput:
      state_->steps.beforeStep(Device::OpenWrite);
      break;
    case FileMode::Records:
      state_->steps.beforeStep(Device::OpenRecords);
      break;
  }
  // Checked before any path is looked up, so asking for a channel in use makes no file and leaves
  // the open one alone.
  Channel& slot = state_->at(channel);
  if (!std::holds_alternative<std::monostate>(slot)) {
    throw DeviceFailure("File already open on channel " + std::to_string(channel));
  }
  const std::string host = hostPath(name);

  if (mode == FileMode::TextInput) {
    slot.emplace<TextInput>(openInput(findExisting(host)));
    return;
  }

  // Refused before placeFor and openRecords, so that a bad length leaves no new file behind.
  if (mode == FileMode::Records && (recordLength < 1 || recordLength > kLongestRecord)) {
    throw DeviceFailure("Bad record length " + std::to_string(recordLength));
  }
  // Gives the held descriptor when the path lies in the directory this run made, otherwise a
  // freshly opened directory.
  auto [directory, entryName] = state_->made.placeFor(host);
  if (mode == FileMode::TextOutput) {
    slot.emplace<TextOutput>(createText(std::move(directory), entryName));
    return;
  }
  RecordFile file = openRecords(std::move(directory), entryName, recordLength);
  // Noted at the open, where a text file is noted only at its close, once finishText is through.
  // It comes before the move below, which empties `file`.
  state_->made.noteNamed(file.directory, file.name, file.identity);
  slot.emplace<RecordFile>(std::move(file));
}

// The slot is emptied last, so a step that throws on the way leaves the channel holding its file
// and not marked closed.
void Channels::close(int channel) {
  state_->steps.beforeStep(Device::Close);
  Channel& slot = state_->open(channel);
  if (auto* input = std::get_if<TextInput>(&slot)) {
    closeInput(*input);
  } else if (auto* text = std::get_if<TextOutput>(&slot)) {
    finishText(state_->steps, *text);
    // Syncs an ordinary directory at once, but only queues the one this run made;
    // checkMadeDirectory or closeAll syncs that one later.
    state_->made.settle(text->directory);
    state_->made.noteNamed(text->directory, text->name, text->identity);
  } else if (auto* records = std::get_if<RecordFile>(&slot)) {
    finishRecords(state_->steps, *records, false);
    state_->made.settle(records->directory);
  }
  slot.emplace<std::monostate>();
}

bool Channels::holdsInput(int channel) const {
  return std::holds_alternative<TextInput>(state_->at(channel));
}

// Goes through the slots in channel order and keeps only the first failure: if channels 2 and 5
// both fail, 5 is still tried and the failure of 2 is thrown at the end.
void Channels::closeAll() {
  std::optional<DeviceFailure> first;
  for (Channel& slot : state_->channels) {
    if (std::holds_alternative<std::monostate>(slot)) continue;
    try {
      state_->steps.beforeStep(Device::Close);
      if (auto* input = std::get_if<TextInput>(&slot)) {
        closeInput(*input);
      } else if (auto* text = std::get_if<TextOutput>(&slot)) {
        discardText(*text);
      } else if (auto* records = std::get_if<RecordFile>(&slot)) {
        finishRecords(state_->steps, *records, true);
        state_->made.settle(records->directory);
      }
      // Skipped when the close threw: that slot stays filled, and the destructor lets go of it
      // later.
      slot.emplace<std::monostate>();
    } catch (const DeviceFailure& failure) {
      if (!first) first = failure;
    }
  }
  // Runs after the loop because settle() queues the made directory while record files are being
  // finished. It is tried even when a channel failed.
  try {
    state_->made.syncNames();
  } catch (const DeviceFailure& failure) {
    if (!first) first = failure;
  }
  if (first) throw *first;
}

// Calls no step hook, unlike the read methods below, though it still requires a channel open for
// input.
bool Channels::atEnd(int channel) {
  return state_->as<TextInput>(channel, "input").reader.atEnd();
}

// The hook comes before the channel is checked, so a failure it throws is reported even for a
// channel that is not open. The other reads keep the same order.
std::string Channels::readItem(int channel) {
  state_->steps.beforeStep(Device::Read);
  return state_->as<TextInput>(channel, "input").reader.item();
}

int Channels::readNumberItem(int channel) {
  state_->steps.beforeStep(Device::Read);
  return state_->as<TextInput>(channel, "input").reader.numberItem();
}

std::string Channels::readNumberText(int channel) {
  state_->steps.beforeStep(Device::Read);
  return state_->as<TextInput>(channel, "input").reader.numberText();
}

std::string Channels::readLine(int channel) {
  state_->steps.beforeStep(Device::Read);
  return state_->as<TextInput>(channel, "input").reader.line();
}

InputPlace Channels::inputPlace(int channel) {
  return state_->as<TextInput>(channel, "input").reader.place();
}

void Channels::emit(int channel, const std::string& bytes) {
  state_->steps.beforeStep(Device::WriteText);
  appendText(state_->as<TextOutput>(channel, "output"), bytes);
}

// Answers 1, the start of a line, for a closed channel or one of another kind, where the other
// text operations throw.
int Channels::column(int channel) const {
  const auto* file = std::get_if<TextOutput>(&state_->at(channel));
  return file != nullptr ? file->end.column() : 1;
}

void Channels::defineRecord(int channel, const std::vector<int>& widths) {
  defineFields(state_->as<RecordFile>(channel, "records"), channel, widths);
}

void Channels::setFieldLeft(int channel, int field, const std::string& text) {
  fillFieldLeft(state_->as<RecordFile>(channel, "records"), channel, field, text);
}

void Channels::setFieldRight(int channel, int field, const std::string& text) {
  fillFieldRight(state_->as<RecordFile>(channel, "records"), channel, field, text);
}

// The record taken is the one built up by defineRecord and the two field setters, which call no
// hook themselves.
void Channels::putRecord(int channel, long recordNumber) {
  state_->steps.beforeStep(Device::PutRecord);
  takeRecord(state_->as<RecordFile>(channel, "records"), recordNumber);
}

void Channels::makeDirectory(const std::string& path) {
  state_->steps.beforeStep(Device::MakeDirectory);
  state_->made.make(path);
}

// Gives up the directory and the files this run named in it; does nothing when none was made.
// Every channel is closed first, including those with files elsewhere. The loop goes on after a
// failure, and the first one is thrown once giveUp has had its turn.
void Channels::removeMadeDirectory() {
  State& s = *state_;
  if (!s.made.exists()) return;
  std::optional<DeviceFailure> first;
  for (Channel& slot : s.channels) {
    if (auto* input = std::get_if<TextInput>(&slot)) {
      closeInput(*input);
    } else if (auto* text = std::get_if<TextOutput>(&slot)) {
      // close() notes a text file only after finishText returns. One that got its name but whose
      // close then failed is not in the list yet, and giveUp removes only listed files; left out,
      // it would keep the directory from being empty and so from being removed.
      if (text->named) s.made.noteNamed(text->directory, text->name, text->identity);
      try {
        discardText(*text);
      } catch (const DeviceFailure& failure) {
        if (!first) first = failure;
      }
    } else if (auto* records = std::get_if<RecordFile>(&slot)) {
      dropRecords(*records);
    }
    slot.emplace<std::monostate>();
  }
  try {
    // Comes after the loop so that the files noted there are removed too, before the directory
    // itself.
    s.made.giveUp();
  } catch (const DeviceFailure& failure) {
    if (!first) first = failure;
  }
  if (first) throw *first;
}

void Channels::checkMadeDirectory() {
  state_->steps.beforeStep(Device::CheckDirectory);
  state_->made.check();
}

Absence Channels::absenceOf(const std::string& name) {
  // Qualified because the member of the same name hides the free function here.
  return detail::absenceOf(hostPath(name));
}

// Marks the end of each text output file. If a file stands at 120 bytes here and the step then
// emits 30 and 10 more, abandonStep takes it back to 120, so a repeated step does not write its
// text twice.
void Channels::beginStep() {
  for (Channel& slot : state_->channels) {
    if (auto* file = std::get_if<TextOutput>(&slot)) file->end.mark();
  }
}

void Channels::abandonStep() {
  // Relies on the marks of the last beginStep, so the two calls belong around the same step, with
  // no other beginStep between them.
  for (Channel& slot : state_->channels) {
    if (auto* file = std::get_if<TextOutput>(&slot)) backToStepStart(*file);
  }
  // Record channels hold no partial state: putRecord takes a record whole or not at all.
}

}  // namespace zelk::detail
