// Progress of uz test and uz extract on one line of standard error, for a person at a terminal:
// the share of the entries' bytes (uncompressed, as the central directory gives their sizes) done,
// the rate, and the entry being worked on. It moves within an entry too: the engine pumps messages
// before every block it reads, and the pump hook calls Tick, which reads how far the engine has got
// into the entry's compressed data and counts that share of the entry's uncompressed size. The line is
// redrawn at most four times a second, first half a second after the start (a run that ends sooner
// shows none), fitted to the terminal's width, and cleared before every line of standard output
// and at the end.
#pragma once

#include <cstdint>
#include <string>

class TUzProgress {
 public:
  // totalBytes: the uncompressed sizes of every entry to be decoded. shown: standard error is a
  // terminal; otherwise nothing is ever drawn.
  TUzProgress(uint64_t totalBytes, bool shown);
  TUzProgress(const TUzProgress&) = delete;
  TUzProgress& operator=(const TUzProgress&) = delete;
  ~TUzProgress() { Clear(); }

  // The entry now worked on, its compressed and its uncompressed size.
  void BeginEntry(const std::string& name, uint64_t packedBytes, uint64_t bytes);
  // The entry is done: its bytes count as done whatever the engine read of them.
  void EndEntry();
  // Redraws the line when it is due.
  void Tick();
  // Removes the line, if it is drawn.
  void Clear();

 private:
  void Draw(uint64_t done, uint32_t now);

  uint64_t Total_;
  uint64_t DoneBefore_ = 0;    // bytes of the entries finished
  uint64_t EntryPacked_ = 0;   // compressed bytes of the entry worked on
  uint64_t EntryBytes_ = 0;    // uncompressed bytes of the entry worked on
  std::string EntryName_;
  bool Shown_;
  uint32_t Start_;             // tick count at the start
  uint32_t LastDraw_ = 0;      // tick count of the last drawing
  bool Drawn_ = false;         // drawn at least once (the half-second wait is over)
  size_t Visible_ = 0;         // characters of the line now on the terminal
  unsigned Columns_;
};
