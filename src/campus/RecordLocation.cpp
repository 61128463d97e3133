#include "campus/RecordLocation.h"

#include <QDir>
#include <QStandardPaths>

namespace pa::campus {

std::string defaultRecordPath() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir::toNativeSeparators(data + QStringLiteral("/pacmd/records/commands.jsonl"))
      .toStdString();
}

}  // namespace pa::campus
