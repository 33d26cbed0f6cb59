// Placeholder until the channels land.
#include "console/channels.hpp"

namespace zelk::detail {
// Keeps no channel state: opening, reading, writing, record and directory calls throw
// DeviceFailure, while closing and the step boundaries return at once.
struct Channels::State {};
Channels::Channels(Backend&) : state_(std::make_unique<State>()) {}
// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
Channels::~Channels() = default;
void Channels::open(const std::string&, FileMode, int, int) { throw DeviceFailure("todo"); }
// open throws for each channel, so neither this nor closeAll has anything to release.
void Channels::close(int) {}
void Channels::closeAll() {}
// True from the start, so a loop that tests it before reading ends without reaching the throwing
// reads.
bool Channels::atEnd(int) { return true; }
std::string Channels::readItem(int) { throw DeviceFailure("todo"); }
int Channels::readNumberItem(int) { throw DeviceFailure("todo"); }
std::string Channels::readLine(int) { throw DeviceFailure("todo"); }
void Channels::emit(int, const std::string&) { throw DeviceFailure("todo"); }
// emit never completes, so the next byte would still go in column 1.
int Channels::column(int) const { return 1; }
void Channels::defineRecord(int, const std::vector<int>&) { throw DeviceFailure("todo"); }
void Channels::setFieldLeft(int, int, const std::string&) { throw DeviceFailure("todo"); }
void Channels::setFieldRight(int, int, const std::string&) { throw DeviceFailure("todo"); }
void Channels::putRecord(int, long) { throw DeviceFailure("todo"); }
void Channels::makeDirectory(const std::string&) { throw DeviceFailure("todo"); }
void Channels::beginStep() {}
void Channels::abandonStep() {}
std::string hostPath(const std::string& path) { return path; }
}  // namespace zelk::detail
