// A libavfilter graph of one chain between a buffer source and a buffer sink.
#pragma once

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace stereoconv {

struct FilterEnds {
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
};

// Builds `source` ("buffer" or "abuffer", with `sourceArguments`), `chain`
// and `sink` in `graph` and configures it. Returns 0 or an AVERROR code.
int buildFilterChain(AVFilterGraph& graph, const char* source, const std::string& sourceArguments, const std::string& chain,
                     const char* sink, FilterEnds& ends);

} // namespace stereoconv
