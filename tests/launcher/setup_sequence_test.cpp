#include "launcher/setup_sequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/unzip_state.h"
#include "launcher/error_report.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace {

// What the stand-in host answers and what it saw.
struct TFakeHost {
  struct TBox {
    std::string Text, Caption;
    uint32_t Style;
  };
  bool CanRestrict = true;           // the system has SetDefaultDllDirectories
  bool AnotherRunning = false;       // another instance holds the single-run object
  std::vector<std::string> Calls;    // the restriction, the claim and the boxes, in order
  int32_t Answer = PromptAnsweredYes;  // the prompt's result; later boxes answer OK
  std::vector<TBox> Boxes;
  std::string ModulePath = "C:\\Users\\me\\Downloads\\Setup.exe";
  std::string ModuleNameAsked;
  // Must hold at least one path unless TempPathFails is set, because FakeTempPath indexes it with
  // size() - 1 as the upper limit.
  std::vector<std::string> TempPaths;  // the path each query sees; the last one stays
  bool TempPathFails = false;
  std::vector<uint32_t> TempQueries;   // buffer sizes asked with
  bool HasPayload = true;
  TBytes Payload;
  int PayloadLookups = 0;
  std::vector<std::pair<std::string, std::string>> Started;
  bool HasIdentity = false;
  std::string Identity;  // the identity resource's bytes
};

// The host table holds functions without a context argument, so they reach their state through
// this pointer. It must be set before a table function is called and must not outlive the host it
// points at.
TFakeHost* Fake = nullptr;

bool FakeRestrictDllSearch() {
  Fake->Calls.push_back("restrict");
  return Fake->CanRestrict;
}

bool FakeClaimSingleRun() {
  Fake->Calls.push_back("claim");
  return !Fake->AnotherRunning;
}

// The style alone tells the prompt from other boxes: a box with SetupPromptStyle gets Answer, and
// a report or an error message gets 1, which is IDOK.
int32_t FakeShowMessage(const char* text, const char* caption, uint32_t style) {
  Fake->Calls.push_back("box");
  Fake->Boxes.push_back({text, caption, style});
  return style == SetupPromptStyle ? Fake->Answer : 1;
}

// Copies at most size - 1 bytes, always ends them with a NUL and returns the length without it, so
// a path that is too long arrives cut off.
uint32_t FakeModuleFileName(char* buffer, uint32_t size) {
  const size_t length = std::min<size_t>(Fake->ModulePath.size(), size - 1);
  std::memcpy(buffer, Fake->ModulePath.data(), length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

// The null handle returned here is what FakeFindPayload expects to be given, which ties the
// payload lookup to the module found by name.
void* FakeModuleHandle(const char* name) {
  Fake->ModuleNameAsked = name;
  return nullptr;
}

const void* FakeLoadAddress() { return nullptr; }

// GetTempPathA's contract: the length without the NUL when the path fits, else the size needed.
uint32_t FakeTempPath(uint32_t size, char* buffer) {
  // The index is taken before this query is recorded, so the first query sees path 0. With two
  // paths, a third query has index 2 and is held at 1, the last one.
  const size_t query = Fake->TempQueries.size();
  Fake->TempQueries.push_back(size);
  if (Fake->TempPathFails) return 0;
  const std::string& path = Fake->TempPaths[std::min(query, Fake->TempPaths.size() - 1)];
  // A path of 1023 characters needs 1024 bytes and fits a buffer of 1024. One of 1024 characters
  // gives 1025 back and leaves the buffer unwritten.
  if (path.size() + 1 > size) return static_cast<uint32_t>(path.size() + 1);
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<uint32_t>(path.size());
}

// The bytes handed out still belong to the host, so a test must not replace host_ or its Payload
// while a run is using them.
bool FakeFindPayload(void* module, const void** bytes, uint32_t* size) {
  EXPECT_EQ(module, nullptr);
  ++Fake->PayloadLookups;
  if (!Fake->HasPayload) return false;
  *bytes = Fake->Payload.data();
  *size = static_cast<uint32_t>(Fake->Payload.size());
  return true;
}

void FakeStartProgram(const char* file, const char* folder) {
  Fake->Started.emplace_back(file, folder);
}

bool FakeFindIdentity(const void** bytes, uint32_t* size) {
  if (!Fake->HasIdentity) return false;
  *bytes = Fake->Identity.data();
  *size = static_cast<uint32_t>(Fake->Identity.size());
  return true;
}

// The entries are matched by position, so their order must follow the members of TSetupHost.
constexpr TSetupHost FakeHostTable = {FakeRestrictDllSearch, FakeClaimSingleRun, FakeShowMessage,
                                      FakeModuleFileName,    FakeModuleHandle,   FakeLoadAddress,
                                      FakeTempPath,          FakeFindPayload,    FakeStartProgram,
                                      FakeFindIdentity};

// A payload with the inner installer and one other file, both stored.
TBytes PayloadWithInstaller() {
  TZipBuilder zip;
  zip.Entries.push_back(StoredEntry("readme.txt", TextBytes("read me")));
  zip.Entries.push_back(StoredEntry("qnSetup.exe", TextBytes("MZ the inner installer")));
  return zip.Build();
}

using TStarts = std::vector<std::pair<std::string, std::string>>;

// The run as Setup.exe makes it. The tests' raise hook throws where Setup.exe's shows the report
// and ends the process with exit code 1; here the report is shown in the same way and the run ends
// with 1.
int RunAsProgram() {
  // Just the two kinds of failure caught here become reports. Another exception type would leave
  // this function and fail the test.
  try {
    return RunSetup(FakeHostTable);
  } catch (const EInOutError& error) {
    ShowRaisedFailureReport({TFailureKind::InOutError, error.Code, error.Address});
  } catch (const EOutOfMemory& error) {
    ShowRaisedFailureReport({TFailureKind::OutOfMemory, 0, error.Address});
  }
  return 1;
}

// A temporary folder in a scratch folder, with a stand-in host that reports it.
class SetupSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first so that a fault armed earlier cannot hit the folder creation below. That
    // creation is itself counted, so a test that checks MakeFolder calls has to reset the seam
    // again.
    SeamReset();
    ASSERT_EQ(PlatMakeFolder(scratch_.Path("Temp").c_str()), PlatOk);
    // The trailing separator lets tests append a file name directly, and it is also the form in
    // which the folder is expected as the installer's working directory.
    temp_ = scratch_.Path("Temp\\");
    host_.TempPaths = {temp_};
    // Not an archive: nothing is extracted, so these tests do not depend on the engine.
    host_.Payload = PseudoRandomBytes(5000, 7);
    // Points at the member itself, so a test that assigns a new TFakeHost to host_ keeps the
    // pointer valid. Such an assignment also drops the temporary path and the payload, which must
    // then be set again.
    Fake = &host_;
  }
  void TearDown() override {
    // A run must close its files and free its blocks even when it ended with a raised failure, so
    // these two checks apply to each test of the fixture.
    EXPECT_EQ(SeamOpenFiles(), 0);
    EXPECT_EQ(SeamLiveBlocks(), 0);
    SeamReset();
    Fake = nullptr;
  }

  // The launcher copy is read-only, so deleting it takes a change of attributes first. At 20000
  // bytes, Setup.dat is longer than the usual payload of 5000, so a file that was overwritten
  // without being cut would show an old tail.
  void PlaceStaleFiles() {
    WriteFileBytes(temp_ + "setup.exe", TextBytes("stale launcher"));
    ASSERT_EQ(PlatSetAttributes((temp_ + "setup.exe").c_str(), PlatAttrReadOnly), PlatOk);
    WriteFileBytes(temp_ + "Setup.dat", TBytes(20000, 0x5A));
  }

  // The temporary folder as it was, and no file or folder operation that could change it.
  void ExpectUntouched(const std::vector<std::string>& before) {
    // This compares names, not contents. A caller that cares about the bytes of a file has to read
    // it separately.
    EXPECT_EQ(ListFolder(temp_), before);
    // The counts run from the last SeamReset, so the caller must reset the seam after placing its
    // files and before the run.
    for (TSeamOp op : {TSeamOp::Create, TSeamOp::Erase, TSeamOp::SetAttributes, TSeamOp::MakeFolder})
      EXPECT_EQ(SeamCallCount(op), 0u);
  }

  void ExpectPromptFirst() {
    ASSERT_FALSE(host_.Boxes.empty());
    EXPECT_EQ(host_.Boxes[0].Caption, "Tarnwell's Sparvel Setup");
    EXPECT_EQ(host_.Boxes[0].Text,
              "Setup will now install Tarnwell's Sparvel 4.1 (Trial Version) to your computer. \r\r"
              "Note: If you are running a previous version of Sparvel please close it before continuing.\r\r"
              "Continue Setup?");
    // 0x24 is MB_YESNO (4) with MB_ICONQUESTION (0x20).
    EXPECT_EQ(host_.Boxes[0].Style, 0x24u);
  }

  // Checks a report that follows the prompt, hence exactly two boxes. A failed ASSERT here leaves
  // just this helper, and the calling test goes on.
  void ExpectReport(const std::string& kind, const std::string& message) {
    ASSERT_EQ(host_.Boxes.size(), 2u);
    EXPECT_EQ(host_.Boxes[1].Caption, "Application Error");
    // 0x2010 is MB_TASKMODAL (0x2000) with MB_ICONERROR (0x10). Setup's own error messages use
    // 0x10 alone, which tells the two kinds of box apart.
    EXPECT_EQ(host_.Boxes[1].Style, 0x2010u);
    const std::string& report = host_.Boxes[1].Text;
    const std::string head = "Exception " + kind + " in module Setup.exe at ";
    ASSERT_EQ(report.substr(0, head.size()), head) << report;
    // The address can differ from build to build, so its form is checked and not its value. For
    // EInOutError the head has 45 characters, the eight upper-case hex digits take positions 45 to
    // 52, and ".\n" follows at 53.
    const std::string address = report.substr(head.size(), 8);
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << report;
    EXPECT_EQ(report.substr(head.size() + 8, 2), ".\n") << report;
    const std::string& text = host_.Boxes[1].Text;
    EXPECT_EQ(text.substr(text.find('\n') + 1), message);
  }

  TScratch scratch_;
  std::string temp_;
  TFakeHost host_;
};

}  // namespace

TEST_F(SetupSequence, ADeclinedPromptChangesNothing) {
  // 7 is IDNO, 2 is IDCANCEL and 0 is what MessageBox returns when it fails. None of them may
  // count as consent.
  for (int32_t answer : {7, 0, 2}) {
    SCOPED_TRACE(answer);
    PlaceStaleFiles();
    const auto before = ListFolder(temp_);
    host_ = TFakeHost{};
    host_.Answer = answer;
    host_.TempPaths = {temp_};
    // Placing the files must not show up in the counts that ExpectUntouched reads.
    SeamReset();
    EXPECT_EQ(RunAsProgram(), 0);
    ExpectPromptFirst();
    EXPECT_EQ(host_.Boxes.size(), 1u);
    EXPECT_EQ(host_.PayloadLookups, 0);
    EXPECT_TRUE(host_.Started.empty());
    EXPECT_EQ(ReadFileBytes(temp_ + "Setup.dat"), TBytes(20000, 0x5A));
    ExpectUntouched(before);
  }
}

TEST_F(SetupSequence, AConfirmedRunReplacesTheStaleFilesAndStartsTheInstaller) {
  PlaceStaleFiles();
  host_.Payload = PayloadWithInstaller();
  EXPECT_EQ(RunAsProgram(), 0);
  // The DLL search is restricted before anything else, the single run claimed before the prompt.
  EXPECT_EQ(host_.Calls, (std::vector<std::string>{"restrict", "claim", "box"}));
  ExpectPromptFirst();
  EXPECT_EQ(host_.ModuleNameAsked, "Setup.exe");
  EXPECT_EQ(host_.TempQueries, std::vector<uint32_t>{1024});
  // The exact list also proves that the stale setup.exe and Setup.dat are gone, although the
  // former was read-only.
  EXPECT_EQ(ListFolder(temp_), (std::vector<std::string>{"qnSetup.exe", "readme.txt"}));
  // By its full path: a bare name would let the shell find a namesake elsewhere.
  EXPECT_EQ(host_.Started, (TStarts{{temp_ + "qnSetup.exe", temp_}}));
}

TEST_F(SetupSequence, OnlyAnInstallerThatThisRunExtractedIsStarted) {
  struct TRow {
    const char* Why;
    TBytes Payload;
  };
  TZipBuilder withoutInstaller;
  withoutInstaller.Entries.push_back(StoredEntry("readme.txt", TextBytes("read me")));
  const TRow rows[] = {
      {"a payload without one", withoutInstaller.Build()},
      {"a payload that is no archive", PseudoRandomBytes(5000, 7)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    // Left by an earlier run, or placed there by someone else.
    WriteFileBytes(temp_ + "qnSetup.exe", TextBytes("MZ not ours"));
    host_ = TFakeHost{};
    host_.TempPaths = {temp_};
    host_.Payload = row.Payload;
    SeamReset();
    // A payload that yields no installer is not treated as an error: the run ends with 0 and shows
    // nothing after the prompt.
    EXPECT_EQ(RunAsProgram(), 0);
    EXPECT_EQ(host_.Boxes.size(), 1u);
    EXPECT_TRUE(host_.Started.empty());
    EXPECT_FALSE(PathExists(temp_ + "Setup.dat"));
    // The file found under the installer's name is neither started nor changed or removed.
    EXPECT_EQ(ReadFileBytes(temp_ + "qnSetup.exe"), TextBytes("MZ not ours"));
  }
}

TEST_F(SetupSequence, AnEntryThatCannotBeWrittenEndsWithOurMessageAndStartsNothing) {
  struct TRow {
    const char* Why;
    std::vector<TZipSpecEntry> Broken;  // placed before the installer
    uint32_t CreateFault;               // the nth create fails with "disk full", 0 for none
    std::string Text;
  };
  TZipSpecEntry badCrc = StoredEntry("bad-crc.txt", TextBytes("damaged"));
  // Flipping one bit of the recorded checksum makes the entry fail its check although its data is
  // intact.
  badCrc.Crc ^= 1;
  const std::string advice =
      " to the temporary folder, so the installation cannot go on.\r\r"
      "Please make sure that there is enough free disk space and run Setup again.";
  // The count in the message covers both kinds of failure. In the second row the refused create of
  // first.txt and the bad checksum make 2 files. In the last row the creates are Setup.dat,
  // readme.txt and qnSetup.exe, so the third one hits the installer.
  const std::vector<TRow> rows = {
      {"a damaged entry", {badCrc}, 0, "Setup could not write 1 file" + advice},
      // The first create is Setup.dat's, the second the first entry's.
      {"a full disk and a damaged entry", {StoredEntry("first.txt", TextBytes("first")), badCrc}, 2,
       "Setup could not write 2 files" + advice},
      {"the installer itself", {}, 3, "Setup could not write 1 file" + advice},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    TZipBuilder zip;
    zip.Entries = row.Broken;
    zip.Entries.push_back(StoredEntry("readme.txt", TextBytes("read me")));
    zip.Entries.push_back(StoredEntry("qnSetup.exe", TextBytes("MZ the inner installer")));
    host_ = TFakeHost{};
    host_.TempPaths = {temp_};
    host_.Payload = zip.Build();
    SeamReset();
    // Armed after the reset, which would otherwise disarm it and which also starts the numbering
    // of the creates.
    if (row.CreateFault) SeamInjectFault(TSeamOp::Create, row.CreateFault, ErrDiskFull);
    EXPECT_EQ(RunAsProgram(), 1);
    ExpectPromptFirst();
    ASSERT_EQ(host_.Boxes.size(), 2u);
    EXPECT_EQ(host_.Boxes[1].Text, row.Text);
    EXPECT_EQ(host_.Boxes[1].Caption, SetupCaption);
    EXPECT_EQ(host_.Boxes[1].Style, 0x10u);
    EXPECT_TRUE(host_.Started.empty());
    EXPECT_FALSE(PathExists(temp_ + "Setup.dat"));
    // This entry comes after the broken ones, so its presence shows that a failed entry does not
    // stop the extraction of those that follow.
    EXPECT_EQ(ReadFileBytes(temp_ + "readme.txt"), TextBytes("read me"));
    (void)PlatRemoveTree(temp_.c_str());
    // The next row starts from an empty folder, so a readme.txt found there was written by its own
    // run.
    ASSERT_EQ(PlatMakeFolder(temp_.c_str()), PlatOk);
  }
}

TEST_F(SetupSequence, EntriesPassedOverByTheNameRuleStaySilent) {
  TZipBuilder zip;
  // The entry's data is broken on purpose: if the device name were not passed over before
  // decoding, the failure would bring up a second box and exit code 1.
  zip.Entries.push_back(BrokenDeflatedEntry("NUL"));
  zip.Entries.push_back(StoredEntry("../outside.txt", TextBytes("outside")));
  zip.Entries.push_back(StoredEntry("qnSetup.exe", TextBytes("MZ the inner installer")));
  host_.Payload = zip.Build();
  EXPECT_EQ(RunAsProgram(), 0);
  EXPECT_EQ(host_.Boxes.size(), 1u);
  EXPECT_EQ(ListFolder(temp_), std::vector<std::string>{"qnSetup.exe"});
  EXPECT_EQ(host_.Started, (TStarts{{temp_ + "qnSetup.exe", temp_}}));
}

TEST_F(SetupSequence, ASecondInstanceEndsAtOnceTouchingNothing) {
  PlaceStaleFiles();
  const auto before = ListFolder(temp_);
  host_.AnotherRunning = true;
  SeamReset();
  EXPECT_EQ(RunAsProgram(), 0);
  // There is no "box" in the list: the second instance ends without even showing the prompt.
  EXPECT_EQ(host_.Calls, (std::vector<std::string>{"restrict", "claim"}));
  EXPECT_EQ(host_.PayloadLookups, 0);
  EXPECT_TRUE(host_.TempQueries.empty());
  ExpectUntouched(before);
}

TEST_F(SetupSequence, WithoutTheDllSearchRestrictionSetupRefusesToRun) {
  PlaceStaleFiles();
  const auto before = ListFolder(temp_);
  host_.CanRestrict = false;
  SeamReset();
  EXPECT_EQ(RunAsProgram(), 1);
  // The missing "claim" shows that the refusal comes before the single-run object is touched.
  EXPECT_EQ(host_.Calls, (std::vector<std::string>{"restrict", "box"}));
  ASSERT_EQ(host_.Boxes.size(), 1u);
  EXPECT_EQ(host_.Boxes[0].Text,
            "Setup cannot run safely on this version of Windows. It needs Windows 7 or later with the current "
            "updates from Windows Update.\r\rNothing has been changed on your computer.");
  EXPECT_EQ(host_.Boxes[0].Caption, SetupCaption);
  EXPECT_EQ(host_.Boxes[0].Style, 0x10u);
  EXPECT_EQ(host_.PayloadLookups, 0);
  ExpectUntouched(before);
}

TEST_F(SetupSequence, TheSetupDataHoldsExactlyThePayload) {
  // The old, longer Setup.dat is replaced; the final delete is made to fail to keep the new one.
  PlaceStaleFiles();
  host_.Payload = PayloadWithInstaller();
  // The first erase is the stale setup.exe's and the second is Setup.dat's after the extraction.
  // The failed clean-up is not reported: the run still ends with 0 and starts the installer.
  SeamInjectFault(TSeamOp::Erase, 2, ErrAccessDenied);
  EXPECT_EQ(RunAsProgram(), 0);
  EXPECT_EQ(ReadFileBytes(temp_ + "Setup.dat"), host_.Payload);
  EXPECT_EQ(host_.Started.size(), 1u);
}

TEST_F(SetupSequence, FailuresWritingTheSetupDataEndWithTheReport) {
  struct TFault {
    TSeamOp Op;
    uint32_t Status;
    // How many bytes a faulted write still puts on disk. The operations other than Write carry -1
    // here.
    int64_t ShortCount;
  };
  struct TRow {
    const char* Why;
    std::vector<TFault> Faults;
    const char* Message;
  };
  // The two ways a write can fall short read differently. The system's disk-full status is 112 and
  // appears as "I/O error 112.", while a write that takes 10 bytes without an error becomes
  // ErrShortWrite, whose text is "Disk full.". When write and close both fail, the close's status
  // is the one reported.
  const std::vector<TRow> rows = {
      {"create refused", {{TSeamOp::Create, ErrAccessDenied, -1}}, "File access denied."},
      {"create, bad name", {{TSeamOp::Create, ErrPathNotFound, -1}}, "Invalid filename."},
      {"create, too many files", {{TSeamOp::Create, ErrTooManyOpenFiles, -1}}, "Too many open files."},
      {"write fails", {{TSeamOp::Write, ErrDiskFull, 100}}, "I/O error 112."},
      {"short write", {{TSeamOp::Write, PlatOk, 10}}, "Disk full."},
      {"close fails", {{TSeamOp::Close, ErrInvalidHandle, -1}}, "I/O error 6."},
      {"write and close fail: the close's error", {{TSeamOp::Write, ErrWriteFault, -1}, {TSeamOp::Close, ErrFileNotFound, -1}},
       "File not found."},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    WriteFileBytes(temp_ + "setup.exe", TextBytes("stale launcher"));
    host_ = TFakeHost{};
    host_.TempPaths = {temp_};
    host_.Payload = PseudoRandomBytes(5000, 7);
    SeamReset();
    // Each fault hits the first call of its operation, so the row with two faults lets the write
    // fail and then the close of the same file.
    for (const TFault& fault : row.Faults) SeamInjectFault(fault.Op, 1, fault.Status, fault.ShortCount);
    EXPECT_EQ(RunAsProgram(), 1);
    ExpectPromptFirst();
    ExpectReport("EInOutError", row.Message);
    EXPECT_TRUE(host_.Started.empty());
    // The stale launcher is deleted before Setup.dat is created, so it is gone even when the very
    // first create is refused.
    EXPECT_FALSE(PathExists(temp_ + "setup.exe"));
    EXPECT_EQ(SeamOpenFiles(), 0);
    EXPECT_EQ(SeamCallCount(TSeamOp::MakeFolder), 0u);  // no extraction began
    (void)PlatErase((temp_ + "Setup.dat").c_str());
  }
}

TEST_F(SetupSequence, MissingOrEmptySetupDataEndsInOrderHavingChangedNothing) {
  for (bool hasPayload : {false, true}) {
    SCOPED_TRACE(hasPayload ? "empty resource" : "no resource");
    PlaceStaleFiles();
    const auto before = ListFolder(temp_);
    host_ = TFakeHost{};
    host_.TempPaths = {temp_};
    // The new host's Payload is empty, so with true the lookup succeeds and reports a size of 0,
    // and with false it fails. Both must end in the same message.
    host_.HasPayload = hasPayload;
    SeamReset();
    EXPECT_EQ(RunAsProgram(), 1);
    ExpectPromptFirst();
    ExpectReport("EInOutError", "The setup data is missing from this program.");
    EXPECT_TRUE(host_.Started.empty());
    EXPECT_EQ(ListFolder(temp_), before);
    EXPECT_EQ(ReadFileBytes(temp_ + "Setup.dat"), TBytes(20000, 0x5A));
    // The payload is checked before the stale files are dealt with, so not even the deletion of
    // setup.exe was attempted.
    for (TSeamOp op : {TSeamOp::Create, TSeamOp::Erase, TSeamOp::SetAttributes})
      EXPECT_EQ(SeamCallCount(op), 0u);
  }
}

TEST_F(SetupSequence, RefusedMemoryEndsWithTheOutOfMemoryReport) {
  // The first block is the temporary folder's buffer, so memory runs out before a file is created.
  SeamInjectFault(TSeamOp::Alloc, 1, ErrNotEnoughMemory);
  EXPECT_EQ(RunAsProgram(), 1);
  ExpectReport("EOutOfMemory", "Out of memory.");
  EXPECT_EQ(SeamCallCount(TSeamOp::Create), 0u);
  EXPECT_TRUE(host_.Started.empty());
}

TEST_F(SetupSequence, FailuresAroundTheStaleFileAreIgnored) {
  struct TRow {
    const char* Why;
    TSeamOp Op;
    uint32_t Nth;
  };
  const TRow rows[] = {
      {"locked: the delete fails", TSeamOp::Erase, 1},
      {"attributes cannot be changed", TSeamOp::SetAttributes, 1},
      // The first block is the temporary folder's buffer, the second the stale file's path.
      {"its path cannot be made", TSeamOp::Alloc, 2},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    WriteFileBytes(temp_ + "setup.exe", TextBytes("stale launcher"));
    host_ = TFakeHost{};
    host_.TempPaths = {temp_};
    host_.Payload = PayloadWithInstaller();
    SeamReset();
    // An allocation fault needs the status for refused memory, and the two file operations get an
    // access error. In all three rows the stale setup.exe may stay, but the run must go on to
    // start the installer.
    SeamInjectFault(row.Op, row.Nth, row.Op == TSeamOp::Alloc ? ErrNotEnoughMemory : ErrAccessDenied);
    EXPECT_EQ(RunAsProgram(), 0);
    EXPECT_EQ(host_.Boxes.size(), 1u);
    EXPECT_EQ(host_.Started.size(), 1u);
    EXPECT_FALSE(PathExists(temp_ + "Setup.dat"));
    (void)PlatSetAttributes((temp_ + "setup.exe").c_str(), 0);
    (void)PlatErase((temp_ + "setup.exe").c_str());
  }
}

TEST_F(SetupSequence, WithoutATemporaryFolderEverythingLandsInTheCurrentFolder) {
  // Names relative to the current directory went wrong once the folder walk of an entry in a
  // subfolder had moved it: the later entries failed and Setup.dat was left behind.
  ASSERT_EQ(PlatChangeFolder(temp_.c_str()), PlatOk);
  // Taken before the run, since extracting into subfolders may move the current folder.
  // PlatCurrentFolder ends the path with a separator, so names can be appended to it.
  char current[1024];
  ASSERT_TRUE(PlatCurrentFolder(current, sizeof current));
  WriteFileBytes(temp_ + "setup.exe", TextBytes("stale launcher"));
  TZipBuilder zip;
  // An entry two folders deep comes first, so the two after it are written only if their paths do
  // not depend on the current folder.
  zip.Entries.push_back(StoredEntry("sub/deep/inner.txt", TextBytes("inner")));
  zip.Entries.push_back(StoredEntry("later.txt", TextBytes("later")));
  zip.Entries.push_back(StoredEntry("qnSetup.exe", TextBytes("MZ the inner installer")));
  host_.Payload = zip.Build();
  host_.TempPathFails = true;
  EXPECT_EQ(RunAsProgram(), 0);
  EXPECT_EQ(host_.Boxes.size(), 1u);
  EXPECT_EQ(ListFolder(temp_), (std::vector<std::string>{"later.txt", "qnSetup.exe", "sub"}));
  EXPECT_EQ(ReadFileBytes(temp_ + "sub\\deep\\inner.txt"), TextBytes("inner"));
  EXPECT_EQ(host_.Started, (TStarts{{std::string(current) + "qnSetup.exe", current}}));
}

TEST(GetTempFolder, ALongerPathIsFetchedAgainWithTheReportedSize) {
  struct TRow {
    const char* Why;
    std::vector<size_t> Lengths;  // the path's length at each query
    std::vector<uint32_t> Queries;
  };
  // A path of 1023 characters fills the first buffer with its NUL. One of 1024 is reported as 1025
  // and asked for again with that size. In the last row the path has grown to 2500 when 2001 bytes
  // are offered, so a third query with 2501 is needed: the fetch has to loop, not just retry once.
  const TRow rows[] = {
      {"short", {20}, {1024}},
      {"fills the buffer", {1023}, {1024}},
      {"one too long", {1024}, {1024, 1025}},
      {"much longer", {3000}, {1024, 3001}},
      {"grows between the queries", {2000, 2500}, {1024, 2001, 2501}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    TFakeHost host;
    // The drive prefix takes three characters and the closing backslash one, so length - 4 letters
    // give the exact length: 20 is 3 + 16 + 1. Lengths below 4 would not work.
    for (size_t length : row.Lengths) host.TempPaths.push_back("C:\\" + std::string(length - 4, 't') + "\\");
    Fake = &host;
    SeamReset();
    {
      // The inner block ends the text's life, so its buffer is already released when the live
      // blocks are counted below.
      const TText folder = GetTempFolder(FakeTempPath);
      EXPECT_EQ(std::string(folder.c_str()), host.TempPaths.back());
      EXPECT_EQ(folder.size(), row.Lengths.back());
    }
    EXPECT_EQ(host.TempQueries, row.Queries);
    EXPECT_EQ(SeamLiveBlocks(), 0);
  }
  // The hosts were local to the loop, so the pointer must not be left on the last of them.
  Fake = nullptr;
}

TEST(GetTempFolder, AFailedQueryGivesTheAbsoluteCurrentFolder) {
  TScratch scratch;
  ASSERT_EQ(PlatChangeFolder(scratch.Path("").c_str()), PlatOk);
  char current[1024];
  ASSERT_TRUE(PlatCurrentFolder(current, sizeof current));
  TFakeHost host;
  host.TempPathFails = true;
  Fake = &host;
  EXPECT_EQ(std::string(GetTempFolder(FakeTempPath).c_str()), current);
  // A failed query is not repeated: a return of 0 leads straight to the current folder.
  EXPECT_EQ(host.TempQueries, std::vector<uint32_t>{1024});
  Fake = nullptr;
}

TEST(WriteSetupData, RaisesTheStatusOfTheFailedOperation) {
  TScratch scratch;
  const std::string path = scratch.Path("Setup.dat");
  const TBytes bytes = PseudoRandomBytes(3000, 1);
  SeamReset();
  WriteSetupData(path.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(ReadFileBytes(path), bytes);

  SeamReset();
  // The write reports success but takes 1000 of the 3000 bytes, so the shortfall can be noticed
  // only by comparing counts.
  SeamInjectFault(TSeamOp::Write, 1, PlatOk, 1000);
  try {
    WriteSetupData(path.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    ADD_FAILURE() << "a short write was not raised";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Code, ErrShortWrite);
    EXPECT_NE(error.Address, nullptr);
  }
  // The file is closed before the failure is raised, and the 1000 bytes written stay on disk, as
  // the next check shows.
  EXPECT_EQ(SeamOpenFiles(), 0);
  EXPECT_EQ(ReadFileBytes(path).size(), 1000u);
  SeamReset();
}

TEST_F(SetupSequence, AConfirmedRunExtractsTheArchiveIntoTheTemporaryFolder) {
  PlaceStaleFiles();
  TZipBuilder zip;
  // At 70000 bytes the installer is longer than 64 KiB, so a size or count kept in 16 bits would
  // damage it.
  const TBytes installer = PseudoRandomBytes(70000, 11);
  zip.Entries.push_back(StoredEntry("readme.txt", TextBytes("read me")));
  zip.Entries.push_back(StoredEntry("qnSetup.exe", installer));
  zip.Entries.push_back(StoredEntry("data.bin", PseudoRandomBytes(300, 12)));
  host_.Payload = zip.Build();
  EXPECT_EQ(RunAsProgram(), 0);
  // The list comes back sorted by name: data.bin stands first here although it is the last entry
  // in the archive. It also shows that extraction goes on after the installer.
  EXPECT_EQ(ListFolder(temp_), (std::vector<std::string>{"data.bin", "qnSetup.exe", "readme.txt"}));
  EXPECT_EQ(ReadFileBytes(temp_ + "qnSetup.exe"), installer);
  EXPECT_EQ(host_.Started, (TStarts{{temp_ + "qnSetup.exe", temp_}}));
}

TEST_F(SetupSequence, TheEnginesFailedEraseEndsWithTheReportAndKeepsTheSetupData) {
  TZipBuilder zip;
  zip.Entries.push_back(StoredEntry("first.txt", TextBytes("first")));
  zip.Entries.push_back(BrokenDeflatedEntry("broken.txt"));
  zip.Entries.push_back(StoredEntry("qnSetup.exe", TextBytes("installer")));
  host_.Payload = zip.Build();
  // The engine's state is global, so it is cleared to keep earlier runs from affecting this one.
  ResetUnzipState();
  // The first erase is the stale setup.exe's (there is none), the second the broken entry's output.
  SeamInjectFault(TSeamOp::Erase, 2, ErrAccessDenied);
  EXPECT_EQ(RunAsProgram(), 1);
  ExpectReport("EInOutError", "File access denied.");
  EXPECT_TRUE(host_.Started.empty());
  // The failure is raised at the second entry, so the installer behind it was never extracted,
  // broken.txt stays because its erase was refused, and the final delete of Setup.dat was not
  // reached.
  EXPECT_EQ(ListFolder(temp_), (std::vector<std::string>{"Setup.dat", "broken.txt", "first.txt"}));
  EXPECT_EQ(ReadFileBytes(temp_ + "Setup.dat"), host_.Payload);
  // The engine keeps its window after a raised failure, for its next call to release.
  PlatFree(UnzipState.Slide);
  // The reset follows the free, which takes the pointer from this state. Without the free,
  // TearDown would find a live block, and without the reset the state could still point at a
  // released one.
  ResetUnzipState();
}

TEST_F(SetupSequence, AVendorsIdentityGivesTheTextsAndTheInstallerStarted) {
  TZipBuilder zip;
  zip.Entries.push_back(StoredEntry("qnSetup.exe", TextBytes("MZ ours")));
  zip.Entries.push_back(StoredEntry("Vendor.exe", TextBytes("MZ the vendor's installer")));
  host_.Payload = zip.Build();
  host_.HasIdentity = true;
  // Three texts in a row, each ended by a NUL: caption (13 bytes), prompt (21) and installer (11)
  // make 45. The length is given because a plain literal would be cut at its first NUL.
  host_.Identity = std::string("Vendor Setup\0Install it?\r\rReally?\0Vendor.exe\0", 45);
  EXPECT_EQ(RunAsProgram(), 0);
  ASSERT_EQ(host_.Boxes.size(), 1u);
  EXPECT_EQ(host_.Boxes[0].Caption, "Vendor Setup");
  EXPECT_EQ(host_.Boxes[0].Text, "Install it?\r\rReally?");
  // The archive also holds qnSetup.exe, so this shows that the identity's name takes its place and
  // is not started in addition to it.
  EXPECT_EQ(host_.Started, (TStarts{{temp_ + "Vendor.exe", temp_}}));
}

// A damaged identity resource leaves the program as it is without one: our texts, our installer.
TEST_F(SetupSequence, AnIdentityThatIsNotThreeTextsIsPassedOver) {
  // The byte counts matter. In the second row 8 + 7 + 10 = 25 leaves out the literal's closing
  // NUL, so the last text has no end, while in the third 8 + 1 + 11 = 20 includes it and the fault
  // is the empty middle text.
  const std::string rows[] = {
      std::string(""),                                    // empty
      std::string("Caption\0Prompt\0Vendor.exe", 25),    // the last text not ended
      std::string("Caption\0\0Vendor.exe\0", 20),        // an empty prompt
      std::string("Caption\0Prompt\0..\\x.exe\0", 24),  // a folder in the installer's name
      std::string("Caption\0Prompt\0C:x.exe\0", 23),     // a drive
  };
  for (const std::string& identity : rows) {
    SCOPED_TRACE(testing::PrintToString(identity));
    const TSetupTexts texts = ReadSetupTexts(identity.data(), static_cast<uint32_t>(identity.size()));
    EXPECT_STREQ(texts.Caption, SetupCaption);
    EXPECT_STREQ(texts.Prompt, SetupPrompt);
    EXPECT_STREQ(texts.Installer, InstallerName);
  }
  // One of the rows also goes through a complete run, declined at the prompt, to show that the
  // fallback texts reach the box and not just the reader's result.
  host_.HasIdentity = true;
  host_.Identity = rows[1];
  host_.Answer = 7;
  EXPECT_EQ(RunAsProgram(), 0);
  ASSERT_EQ(host_.Boxes.size(), 1u);
  EXPECT_EQ(host_.Boxes[0].Caption, SetupCaption);
  EXPECT_EQ(host_.Boxes[0].Text, SetupPrompt);
}
