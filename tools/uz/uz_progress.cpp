/*
 * Turns finished entries and the engine's read position into one line that is redrawn in place.
 * The caller brackets an entry with BeginEntry and EndEntry, and Tick in between adds an estimate
 * for the current entry to the total of the finished ones. Draw and Clear share Visible_, the
 * length of the text on screen, to know how much to blank.
 */
#include "tools/uz/uz_progress.h"

#include <cstdio>

#include "engine/unzip_state.h"
#include "platform/platform.h"
#include "tools/uz/uz_archive.h"

namespace {

constexpr uint32_t FirstDrawAfterMs = 500;
constexpr uint32_t RedrawEveryMs = 250;
constexpr unsigned AssumedColumns = 80;

// "12.3 MB" and the like, in decimal units.
std::string Size(double bytes) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  unsigned unit = 0;
  // Stops at the last unit, so huge values stay in TB. 12,300,000 is divided twice and gives "12.3
  // MB".
  while (bytes >= 1000 && unit + 1 < sizeof units / sizeof units[0]) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

}  // namespace

TUzProgress::TUzProgress(uint64_t totalBytes, bool shown)
    : Total_(totalBytes), Shown_(shown), Start_(PlatTickCount()) {
  const unsigned columns = shown ? PlatTerminalColumns(2) : 0;
  // A width below 20, zero included, is replaced, which also keeps the unsigned Columns_ - 1 in
  // Draw from wrapping.
  Columns_ = columns >= 20 ? columns : AssumedColumns;
}

void TUzProgress::BeginEntry(const std::string& name, uint64_t packedBytes, uint64_t bytes) {
  if (Shown_) EntryName_ = Printable(name);
  EntryPacked_ = packedBytes;
  EntryBytes_ = bytes;
}

void TUzProgress::EndEntry() {
  DoneBefore_ += EntryBytes_;
  // Zeroed before Tick, or the finished entry would be counted twice.
  EntryPacked_ = EntryBytes_ = 0;
  Tick();
}

void TUzProgress::Tick() {
  if (!Shown_) return;
  const uint32_t now = PlatTickCount();
  // Unsigned subtraction stays right when the tick count wraps past zero.
  if (!Drawn_ && now - Start_ < FirstDrawAfterMs) return;
  if (Drawn_ && now - LastDraw_ < RedrawEveryMs) return;
  // While an entry is decoded, the engine's count of its compressed bytes read so far.
  const int32_t read = UnzipState.Running ? UnzipState.CompressedRead : 0;
  uint64_t packedDone = read > 0 ? static_cast<uint64_t>(read) : 0;
  // Keeps the entry's share from exceeding its full size.
  if (packedDone > EntryPacked_) packedDone = EntryPacked_;
  // With 250 of 1000 packed bytes read, an entry of 4000 bytes counts as 1000. Multiplying as
  // double avoids 64-bit overflow.
  const uint64_t inEntry =
      EntryPacked_ ? static_cast<uint64_t>(static_cast<double>(EntryBytes_) * packedDone / EntryPacked_) : 0;
  Draw(DoneBefore_ + inEntry, now);
}

void TUzProgress::Draw(uint64_t done, uint32_t now) {
  Drawn_ = true;
  LastDraw_ = now;
  const double seconds = (now - Start_) / 1000.0;
  const unsigned percent = Total_ ? static_cast<unsigned>(done * 100 / Total_) : 100;
  std::string line = std::string(UzProgramName) + ": " + std::to_string(percent) + "% " + Size(static_cast<double>(done)) + " of " +
                     Size(static_cast<double>(Total_));
  if (seconds > 0) line += ", " + Size(static_cast<double>(done) / seconds) + "/s";
  if (!EntryName_.empty()) line += ": " + EntryName_;
  // One column short of the width, so that the terminal never wraps the line.
  if (line.size() > Columns_ - 1) line.resize(Columns_ - 1);
  const size_t drawn = line.size();
  // Spaces cover the tail of a longer previous line: going from 60 to 52 characters adds 8.
  if (drawn < Visible_) line.append(Visible_ - drawn, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  // Writes the text again without padding, leaving the cursor right behind it.
  if (line.size() > drawn) std::fprintf(stderr, "\r%s", line.substr(0, drawn).c_str());
  std::fflush(stderr);
  Visible_ = drawn;
}

// Drawn_ and LastDraw_ stay as they are, so a later Tick brings the line back without the initial
// wait.
void TUzProgress::Clear() {
  if (Visible_ == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(Visible_, ' ').c_str());
  std::fflush(stderr);
  Visible_ = 0;
}
