// mksetup: makes a Setup.exe from the launcher stub and a payload (a ZIP archive, or a folder that
// it archives), after checking with our own engine that the payload would install.
//
// Order of work: the arguments, the stub (carried inside this program, or --stub), the payload
// read (a folder archived in memory), the payload checked (the archive as uz test sees it, with
// the Win32 name rule whatever the host; the installer at its top level; its size), the program
// packed in memory, then written to "OUTPUT.part" and renamed to OUTPUT. Every refusal says why on
// one line per problem and leaves no output file. Exit codes: 0 written, 1 refused or failed,
// 64 usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/entry_names.h"
#include "launcher/setup_sequence.h"
#include "packer/setup_pack.h"
#include "packer/setup_resources.h"
#include "platform/platform.h"
#include "tools/mksetup/folder_archive.h"
#include "tools/mksetup/mksetup_limits.h"
#include "tools/uz/uz_archive.h"
#include "tools/uz/uz_commands.h"

// The stub this program carries (mksetup_stub.cpp, written by the build); empty when it was built
// without one.
extern const unsigned char EmbeddedStub[];
extern const size_t EmbeddedStubSize;

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 64;
// Bounds the file given with --icon as well as the one given with --stub.
constexpr uint64_t MaxStubBytes = 16u << 20;
// This and MaxText count bytes after the conversion to the launcher's code page, not the bytes
// typed.
constexpr size_t MaxInstallerName = 200;
constexpr size_t MaxText = 4000;

constexpr const char* UsageText =
    "usage: mksetup PAYLOAD -o OUTPUT.exe [--stub STUB.exe] [--icon FILE.ico]\n"
    "               [--version-string KEY=VALUE]... [--caption TEXT] [--prompt TEXT]\n"
    "               [--installer NAME] [--force]\n"
    "       mksetup --help | --version\n";

constexpr const char* HelpText =
    "\n"
    "PAYLOAD is a ZIP archive, packed byte for byte, or a folder, which is archived (every file\n"
    "below it, deflated). The payload is checked first: every entry must extract with Setup.exe's\n"
    "engine, and the installer (qnSetup.exe, or --installer) must be at its top level (--force\n"
    "packs a payload without it). Nothing is written when a check fails.\n"
    "\n"
    "  -o OUTPUT.exe            the program to write\n"
    "  --stub STUB.exe          the launcher stub (SetupStub.exe) to pack into\n"
    "  --icon FILE.ico          the program's icon\n"
    "  --version-string K=V     a version string: ProductName, CompanyName, FileDescription,\n"
    "                           FileVersion, ProductVersion or LegalCopyright\n"
    "  --caption TEXT           the caption of Setup's boxes\n"
    "  --prompt TEXT            the question Setup asks; \\r starts a new line\n"
    "  --installer NAME         the inner installer that Setup starts\n";

// The Has flags tell an option that was not given, which gets a default, from one given with an
// empty text, which is refused. PrepareIdentity later replaces Installer by the final name,
// default included.
struct TOptions {
  std::string Payload, Output, Stub, Icon;
  std::vector<std::pair<std::string, std::u16string>> VersionStrings;
  bool HasCaption = false, HasPrompt = false, HasInstaller = false, Force = false;
  std::string Caption, Prompt, Installer;
};

void Refuse(const std::string& subject, const std::string& reason) { Complain(subject, reason); }

// Returns the exit code so that a caller can report the problem and leave in one statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "mksetup: %s\n%s", problem.c_str(), UsageText);
  return ExitUsage;
}

// Reads a file and turns both kinds of failure, a bad status and a size above limit, into a reason
// for the caller to print with its own subject.
bool ReadWhole(const std::string& path, uint64_t limit, TBytes* data, std::string* reason) {
  uint64_t size = 0;
  const uint32_t status = ReadWholeFile(path, limit, data, &size);
  if (status != PlatOk) {
    // Looked up only after the read has failed, to name the likeliest mistake instead of a bare
    // status.
    const uint32_t attributes = PlatGetAttributes(path.c_str());
    *reason = attributes != PlatInvalidAttributes && (attributes & PlatAttrDirectory) ? "is a folder"
                                                                                       : StatusInWords(status);
    return false;
  }
  if (size > limit) {
    *reason = "too large (" + std::to_string(size) + " bytes, at most " + std::to_string(limit) + ")";
    return false;
  }
  return true;
}

// Writes data to path + ".part" and renames it to path; the partial file is removed on failure.
bool WriteAndRename(const std::string& path, const TBytes& data, std::string* reason) {
  // The partial file lies beside the output, so the rename stays within one folder and a
  // half-written program never bears the final name.
  const std::string part = path + ".part";
  TPlatFile file = InvalidPlatFile;
  uint32_t status = PlatCreate(part.c_str(), &file);
  if (status != PlatOk) {
    *reason = StatusInWords(status);
    return false;
  }
  for (size_t done = 0; done < data.size() && status == PlatOk;) {
    // Writes at most 1 MiB at a time, which also keeps each length within 32 bits.
    const size_t chunk = data.size() - done < (1u << 20) ? data.size() - done : (1u << 20);
    status = PlatWrite(file, data.data() + done, static_cast<uint32_t>(chunk));
    done += chunk;
  }
  // Closing can report a write that failed late, so its status counts, but it does not replace an
  // earlier error. The file must be closed before it is renamed.
  const uint32_t closed = PlatClose(file);
  if (status == PlatOk) status = closed;
  if (status == PlatOk) status = PlatRename(part.c_str(), path.c_str());
  PlatOutputSettled();
  if (status != PlatOk) {
    (void)PlatErase(part.c_str());
    *reason = StatusInWords(status);
    return false;
  }
  return true;
}

// The prompt as the launcher shows it: "\r" (two characters) and a line break become a carriage
// return, "\\" a backslash.
std::string PromptText(const std::string& given) {
  std::string text;
  for (size_t i = 0; i < given.size(); ++i) {
    const char c = given[i];
    // Only these two pairs are escapes; a backslash before anything else stays as it is. Pairs are
    // taken from the left, so two backslashes followed by r give one backslash and a plain r, not
    // a carriage return.
    if (c == '\\' && i + 1 < given.size() && (given[i + 1] == 'r' || given[i + 1] == '\\')) {
      text += given[++i] == 'r' ? '\r' : '\\';
    } else if (c == '\r' && i + 1 < given.size() && given[i + 1] == '\n') {
      // CR LF is one line break, so the LF is skipped and a single carriage return remains.
      text += '\r';
      ++i;
    } else {
      text += c == '\n' ? '\r' : c;
    }
  }
  return text;
}

// Fills *o and returns ExitOk, or prints the problem with the usage and returns ExitUsage. When an
// option with a single value is repeated the last one wins, while version strings are collected in
// order.
int ParseArguments(int argc, char** argv, TOptions* o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it. The value may itself
    // begin with "-": after -o, "--force" is a file name.
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-o" || a == "--output") {
      if (!value(&o->Output)) return Usage(a + " needs a file name");
    } else if (a == "--stub") {
      if (!value(&o->Stub)) return Usage("--stub needs a file name");
    } else if (a == "--icon") {
      if (!value(&o->Icon)) return Usage("--icon needs a file name");
    } else if (a == "--version-string") {
      if (!value(&v)) return Usage("--version-string needs KEY=VALUE");
      // Splits at the first "=", so the value may contain more of them: "ProductName=A=B" gives
      // the key ProductName and the text "A=B".
      const size_t eq = v.find('=');
      if (eq == std::string::npos || !IsVersionStringKey(v.substr(0, eq)))
        return Usage("--version-string takes ProductName, CompanyName, FileDescription, FileVersion, "
                     "ProductVersion or LegalCopyright, as KEY=VALUE, not '" + Printable(v) + "'");
      o->VersionStrings.emplace_back(v.substr(0, eq), WideFromArgument(v.substr(eq + 1)));
    } else if (a == "--caption") {
      if (!value(&o->Caption)) return Usage("--caption needs a text");
      o->HasCaption = true;
    } else if (a == "--prompt") {
      if (!value(&o->Prompt)) return Usage("--prompt needs a text");
      o->HasPrompt = true;
    } else if (a == "--installer") {
      if (!value(&o->Installer)) return Usage("--installer needs a file name");
      o->HasInstaller = true;
    } else if (a == "--force") {
      o->Force = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option '" + Printable(a) + "'");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 1) return Usage(positional.empty() ? "no PAYLOAD given" : "more than one PAYLOAD given");
  // Also catches an output given as an empty string.
  if (o->Output.empty()) return Usage("no output given (-o OUTPUT.exe)");
  o->Payload = positional[0];
  return ExitOk;
}

// The identity texts in the launcher's code page; false after a message.
bool PrepareIdentity(TOptions& o, TPackRequest* request) {
  // One given text is enough to set an identity; convert then fills the other two with their
  // defaults, so the request holds all three.
  request->HasIdentity = o.HasCaption || o.HasPrompt || o.HasInstaller;
  bool ok = true;
  // Puts the converted text, or the fallback when the option was not given, in *into. A problem
  // only clears ok, so one run reports the problems of all three texts.
  auto convert = [&](bool given, const std::string& text, const char* fallback, const char* what, std::string* into) {
    if (!given) {
      *into = fallback;
      return;
    }
    if (!AnsiFromArgument(text, into)) {
      Refuse(what, "holds characters that Windows-1252 cannot show");
      ok = false;
    } else if (into->empty() || into->size() > MaxText) {
      Refuse(what, into->empty() ? "is empty" : "is too long");
      ok = false;
    }
  };
  convert(o.HasCaption, o.Caption, SetupCaption, "--caption", &request->Caption);
  // The escapes are resolved before the conversion, so a "\r" typed as two characters counts as
  // one towards MaxText.
  convert(o.HasPrompt, PromptText(o.Prompt), SetupPrompt, "--prompt", &request->Prompt);
  convert(o.HasInstaller, o.Installer, InstallerName, "--installer", &request->Installer);
  const std::string& name = request->Installer;
  // ok must be tested first: after a refusal the name can be empty, and back() needs at least one
  // character. A final dot or space is refused because Windows drops it from a file name.
  if (ok && (name.size() > MaxInstallerName || name.find_first_of("\\/:*?\"<>|") != std::string::npos ||
             !IsSafeEntryName(name.c_str(), TNameRules::Win32) || name.back() == '.' || name.back() == ' ')) {
    Refuse("--installer", "'" + Printable(name) + "' is not a file name that Windows can start");
    ok = false;
  }
  // CheckPayload must look for the name that is packed, so it gets the converted text or the
  // default rather than the argument as typed.
  o.Installer = name;
  return ok;
}

// The payload checked as the launcher would extract it; the problems are told, one line each.
bool CheckPayload(const std::string& path, const std::string& shown, const TOptions& o, uint64_t size,
                  uint32_t* entries) {
  // path is the file to read and shown the name the user gave. They differ for a folder, whose
  // archive lies in a scratch folder.
  TUzArchive archive;
  // ReadArchive has already printed its reason. The checks after it do not stop at the first
  // problem, so that all of them are told.
  if (!ReadArchive(path.c_str(), &archive)) return false;
  archive.Given = shown;
  *entries = static_cast<uint32_t>(archive.Entries.size());
  bool ok = UzCheckArchive(archive, TNameRules::Win32) == 0;
  bool installer = false;
  // The entry's whole name is compared with a name that has no separators, which is what ties the
  // match to the top level.
  for (const TUzEntry& e : archive.Entries) installer = installer || IsSameFileName(e.Name.c_str(), o.Installer.c_str());
  // --force lifts this check alone; damaged entries and an oversized payload are still refused.
  if (!installer && !o.Force) {
    Refuse(shown, "no " + Printable(o.Installer) + " at the top level, so Setup would start nothing (--force packs it anyway)");
    ok = false;
  }
  // An archive file was already held to this limit when it was read, but a folder's archive may be
  // larger and is first measured here.
  if (size > MaxPayloadBytes) {
    Refuse(shown, "too large: " + std::to_string(size) + " bytes, Setup.exe starts with at most " +
                      std::to_string(MaxPayloadBytes) + " bytes of payload");
    ok = false;
  }
  return ok;
}

// Puts a comma wherever a multiple of three digits remains: 1234567 gets one with 6 digits left
// and one with 3, giving 1,234,567. The test of i keeps 123 from starting with a comma.
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Goes from the cheap checks to the costly ones and touches the output only in the last step, so a
// refusal before that leaves an existing output as it was.
int Run(TOptions& o) {
  TPackRequest request;
  if (!PrepareIdentity(o, &request)) return ExitFailed;
  request.VersionStrings = o.VersionStrings;

  // The stub.
  TBytes stub;
  std::string reason;
  // A stub named with --stub takes precedence over the one built in; both go through CheckStub.
  if (!o.Stub.empty()) {
    if (!ReadWhole(o.Stub, MaxStubBytes, &stub, &reason)) {
      Refuse(o.Stub, reason);
      return ExitFailed;
    }
  } else if (EmbeddedStubSize != 0) {
    stub.assign(EmbeddedStub, EmbeddedStub + EmbeddedStubSize);
  } else {
    Refuse("--stub", "this mksetup was built without the Win32 build's SetupStub.exe; name one with --stub");
    return ExitFailed;
  }
  const std::string stubName = o.Stub.empty() ? "the built-in stub" : o.Stub;
  if (!CheckStub(stub, &reason)) {
    Refuse(stubName, reason);
    return ExitFailed;
  }

  TBytes icon;
  if (!o.Icon.empty()) {
    if (!ReadWhole(o.Icon, MaxStubBytes, &icon, &reason)) {
      Refuse(o.Icon, reason);
      return ExitFailed;
    }
    // The images are not used further. Converting them here finds a bad icon before the payload is
    // read; the request gets the icon file's bytes.
    std::vector<TResource> images;
    if (!IconResources(icon, 1, &images, &reason)) {
      Refuse(o.Icon, reason);
      return ExitFailed;
    }
    // The request holds only pointers to icon and payload, so both must live until PackSetup
    // returns.
    request.Icon = &icon;
  }

  // The payload: a folder is archived into a scratch folder, where the check reads it.
  TBytes payload;
  uint32_t entries = 0;
  const uint32_t attributes = PlatGetAttributes(o.Payload.c_str());
  // The attributes of a missing path are no set of flags, so that value is ruled out first. A
  // missing payload then goes to ReadWhole, which gives the reason.
  const bool folder = attributes != PlatInvalidAttributes && (attributes & PlatAttrDirectory);
  std::string checked = o.Payload;
  char scratch[1024] = "";
  // Removes the scratch folder on every return from here on. It points at the buffer rather than
  // copying it, so it sees the name filled in later; while the buffer is empty it removes nothing.
  struct TScratch {
    char* Folder;
    ~TScratch() {
      if (*Folder) (void)PlatRemoveTree(Folder);
    }
  } removeScratch{scratch};
  if (folder) {
    if (!ArchiveFolder(o.Payload, &payload, &entries, &reason)) {
      Refuse(o.Payload, reason);
      return ExitFailed;
    }
    if (!PlatMakeScratchFolder(scratch, sizeof scratch)) {
      Refuse(o.Payload, "no scratch folder for the archive");
      return ExitFailed;
    }
    // The scratch path must end with a separator, since the name is appended directly.
    checked = std::string(scratch) + "payload.zip";
    TPlatFile file = InvalidPlatFile;
    uint32_t status = PlatCreate(checked.c_str(), &file);
    if (status == PlatOk) status = PlatWrite(file, payload.data(), static_cast<uint32_t>(payload.size()));
    // Closes the file whenever it was opened, also after a failed write, and counts a failed close
    // as a write fault. The file has to be closed before CheckPayload opens it by name.
    if (file != InvalidPlatFile && PlatClose(file) != PlatOk && status == PlatOk) status = ErrWriteFault;
    if (status != PlatOk) {
      Refuse(checked, StatusInWords(status));
      return ExitFailed;
    }
  } else if (!ReadWhole(o.Payload, MaxPayloadBytes, &payload, &reason)) {
    Refuse(o.Payload, reason);
    return ExitFailed;
  }
  // The count of entries now comes from the archive as read back, for both kinds of payload. The
  // reasons have been printed by then, so only the outcome is added.
  if (!CheckPayload(checked, o.Payload, o, payload.size(), &entries)) {
    Complain(o.Output, "not written");
    return ExitFailed;
  }

  TBytes program;
  request.Payload = &payload;
  if (!PackSetup(stub, request, &program, &reason)) {
    Refuse(stubName, reason);
    return ExitFailed;
  }
  if (!WriteAndRename(o.Output, program, &reason)) {
    Refuse(o.Output, reason);
    return ExitFailed;
  }
  // The closing summary goes to standard error, like the refusals.
  std::fprintf(stderr, "mksetup: wrote %s: %s, %s bytes of payload, %s bytes\n", Printable(o.Output).c_str(),
               CountOf(entries, "entry", "entries").c_str(), Grouped(payload.size()).c_str(),
               Grouped(program.size()).c_str());
  return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  PlatBinaryStdio();
  // Complain starts its lines with this name, so it is set before anything can be refused.
  UzProgramName = "mksetup";
  // Help and version are recognised only as the sole argument; beside others, ParseArguments
  // reports them as unknown options. Text that was asked for goes to standard output, usage errors
  // to standard error.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(UsageText, stdout);
    std::fputs(HelpText, stdout);
    return ExitOk;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("mksetup " UZ_VERSION "\n", stdout);
    return ExitOk;
  }
  TOptions options;
  if (const int parsed = ParseArguments(argc, argv, &options); parsed != ExitOk) return parsed;
  PlatWatchInterrupts();
  return Run(options);
}
