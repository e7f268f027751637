// stereoconv: converts video files, still images or raw frames to
// stereoscopic 3-D through the library's public interface.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/stereoconv/conversion.h"
#include "tools/stereoconv/ffmpeg_log.h"
#include "tools/stereoconv/interrupt.h"
#include "tools/stereoconv/options.h"
#include "tools/stereoconv/preview.h"
#include "tools/stereoconv/tool_error.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Prints the one error line and hands `status` back, so a handler can return the exit code in the
// same statement.
int report(const std::string& subject, const std::string& reason, int status) {
  std::fprintf(stderr, "stereoconv: %s: %s\n", subject.c_str(), reason.c_str());
  return status;
}

} // namespace

int main(int argc, char** argv) {
  using namespace stereoconv;
  // Comes first, so that a signal arriving while the command line is parsed is already recorded
  // instead of ending the process.
  installInterruptHandlers();
  // Until the command line names the level, FFmpeg says nothing.
  av_log_set_level(AV_LOG_QUIET);
  try {
    const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (line.action == Action::ShowHelp) {
      std::fputs(helpText().c_str(), stdout);
      return 0;
    }
    if (line.action == Action::ShowVersion) {
      std::fputs(versionText().c_str(), stdout);
      return 0;
    }
    const Options& options = line.options;
    // Set once help and version have returned and before any conversion starts, so messages from
    // the run carry the input's name.
    routeFfmpegLog(options.logLevel, options.input == kStandardStream ? "standard input" : options.input);
    // Progress is shown only on a terminal; with stderr sent to a file or pipe it is left out.
    const bool showProgress = !options.quiet && isatty(STDERR_FILENO);
    // The preview is tested first, so it wins over raw input when both are set.
    if (options.preview)
      writePreview(options);
    else if (options.raw)
      convertRawFrames(options, showProgress);
    else
      convertMediaFile(options, showProgress);
    return 0;
  } catch (const UsageError& error) {
    return report(error.subject(), error.reason() + " (see stereoconv --help)", 2);
  } catch (const ToolError& error) {
    // A write that raised a signal (PIPE, XFSZ) ends the run as that signal.
    return report(error.subject(), error.reason(), interruptSignal() ? 128 + interruptSignal() : 1);
  } catch (const Interrupted& error) {
    // The name comes without its "SIG", as "INT" for signal 2, which exits with 130. Real-time
    // signals have no such name and give null.
    const char* name = sigabbrev_np(error.signalNumber());
    return report("stopped", name ? std::string("interrupted by SIG") + name : "interrupted by a signal",
                  128 + error.signalNumber());
  } catch (const std::bad_alloc&) {
    return report("memory", "exhausted", 1);
  } catch (const std::exception& error) {
    // Stays last: std::bad_alloc derives from std::exception and would otherwise be caught here.
    return report("internal error", error.what(), 1);
  }
}
