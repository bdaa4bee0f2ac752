// The public NEXRAD buckets: the Level II archive mirror (the default of list
// and fetch), the archive of record, and the real-time chunk feed (the
// default of live-list and live-fetch).
#pragma once

#include <string_view>

namespace sk_nexrad {

inline constexpr std::string_view kArchiveMirrorBucket = "unidata-nexrad-level2";
inline constexpr std::string_view kArchiveOfRecordBucket = "noaa-nexrad-level2";
inline constexpr std::string_view kRealtimeChunkBucket = "unidata-nexrad-level2-chunks";

}  // namespace sk_nexrad
