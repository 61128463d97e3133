/*
 * Works out the path of the user's command record, from the environment first and from Qt's data
 * folder otherwise, and recognises the path used before.
 */
#include "campus/RecordLocation.h"

#include <QDir>
#include <QStandardPaths>

#include "base/SystemPlatform.h"
#include "fleet/record/RecordPlace.h"

namespace pa::campus {

std::string defaultRecordPath() {
  if (auto place = fleet::defaultRecordPath(base::environmentVariable))
    return base::utf8FromPath(place->make_preferred());
  // No home in the environment: the folder the system gives the user's data instead.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir::toNativeSeparators(data + QStringLiteral("/pacmd/commands.jsonl")).toStdString();
}

// Compares text with native separators, not files: another spelling of the same path does not
// match.
bool isFormerDefaultRecordPath(const std::string& path) {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QString::fromStdString(path) ==
         QDir::toNativeSeparators(data + QStringLiteral("/pacmd/records/commands.jsonl"));
}

}  // namespace pa::campus
