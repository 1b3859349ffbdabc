// Where the local zone comes from: the environment variable "TZ" and the zone sources.
//
// LoadLocalZone reads the given "TZ" value as follows: absent (null), the file "localtime" in
// "/etc"; empty or ":", UTC; a leading ":" is dropped; a value that begins with "/", that file;
// "UTC", UTC without reading any file; any other value, the zone of that name from the zone
// directories in order and then from the zone archive. The name is joined to each directory as
// it is. A source that is missing, unreadable, refused by the TZif reader or, in the archive, a
// compressed member, lets the next one be tried; nothing is reported. A "TZ" value that spells
// out a rule instead of naming a zone finds no file. Thread-safe.
#ifndef STAMP_LOG_ZONE_ZONE_SOURCE_H_
#define STAMP_LOG_ZONE_ZONE_SOURCE_H_

#include <memory>
#include <string>
#include <vector>

#include "log/zone/zone.h"

namespace stamp::log {

struct ZoneSources {
  // The zone used when "TZ" is absent.
  std::string localtime_file;
  // Directories that hold zone files by name, each ending in "/".
  std::vector<std::string> directories;
  // A ZIP archive whose members, stored uncompressed, are zone files by name.
  std::string archive;
};

// The host's sources: /etc/localtime; /usr/share/zoneinfo/, /usr/share/lib/zoneinfo/ and
// /usr/lib/locale/TZ/; the archive ZoneArchivePath(getenv("STAMPROOT")).
ZoneSources DefaultZoneSources();

// The archive under the installation root: root + "/lib/time/zoneinfo.zip", the root being
// stamproot when that is set and not empty, else "/usr/local/lib/stamp".
std::string ZoneArchivePath(const char* stamproot);

// The zone for the "TZ" value tz (null: absent), or null for UTC.
std::unique_ptr<const Zone> LoadLocalZone(const char* tz, const ZoneSources& sources);

}  // namespace stamp::log

#endif  // STAMP_LOG_ZONE_ZONE_SOURCE_H_
