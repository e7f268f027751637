/*
 * Turns frame sizes the converter cannot take into error messages. One function holds the rules
 * and words the problem; the two checks apply it to the command line's sizes and to the opened
 * input, and choose the exception.
 */
#include "tools/stereoconv/size_limits.h"

#include "tools/stereoconv/tool_error.h"

namespace stereoconv {
namespace {

std::string sizeText(FrameSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// Any nonzero field code counts as a single field.
bool isOneField(const Options& options) { return options.fieldMode != 0; }

} // namespace

// A side of exactly 8192 passes. The text starts with a verb because callers put the size before
// it: "9000x1080 is wider than ...".
std::string frameSizeProblem(FrameSize size, bool oneField) {
  const bool wide = size.width > kMaxConverterSide;
  const bool tall = size.height > kMaxConverterSide;
  const std::string limit = " the converter's limit of " + std::to_string(kMaxConverterSide) + " pixels";
  if (wide && tall) return "is wider and taller than" + limit;
  if (wide) return "is wider than" + limit;
  if (tall) return "is taller than" + limit;
  if (oneField && size.height < 2) return "has a single row: one field of it would be empty (--field needs 2 rows or more)";
  return {};
}

void checkOptionSizes(const Options& options) {
  // The output holds every row, whichever field feeds it.
  if (options.size) {
    const std::string problem = frameSizeProblem(*options.size, false);
    if (!problem.empty()) throw UsageError("--size", sizeText(*options.size) + " " + problem);
  }
  if (options.raw) {
    // Raw frames are also the converter's input, so here the two-row rule for fields applies.
    const std::string problem = frameSizeProblem(*options.raw, isOneField(options));
    if (!problem.empty()) throw UsageError("--raw", sizeText(*options.raw) + " " + problem);
  }
}

void checkInputSize(const std::string& input, FrameSize size, const Options& options) {
  const std::string problem = frameSizeProblem(size, isOneField(options));
  if (!problem.empty()) throw ToolError(input, "the picture, " + sizeText(size) + ", " + problem);
}

} // namespace stereoconv
