/*
 * Turns a history entry back into devices and events, so that a run table can show a past command
 * as it shows a running one.
 */
#include "campus/RecordedCommand.h"

#include <QDateTime>
#include <map>

#include "campus/RunTableModel.h"
#include "http/Url.h"

namespace pa::campus {

RecordedCommand recordedCommand(fleet::HistoryEntry entry) {
  RecordedCommand recorded;
  std::map<std::pair<std::string, std::string>, std::size_t> rowOf;
  std::vector<const fleet::HistoryDevice*> lines;
  for (const fleet::HistoryDevice& line : entry.deviceLines) {
    // A device recorded more than once gets one row: the first line fixes its place, the last its
    // outcome. Lines for A, B, A give rows A and B, with A's second outcome.
    const auto [at, added] = rowOf.emplace(std::pair(line.name, line.address), lines.size());
    if (added) {
      lines.push_back(&line);
      recorded.devices.push_back({line.address, line.name});
    } else {
      lines[at->second] = &line;
    }
  }
  // The round's mark goes before the device events, because it sets every device waiting again.
  if (entry.round) {
    RoundMark round;
    round.number = static_cast<std::size_t>(*entry.round);
    const QDateTime utc = QDateTime::fromString(QString::fromStdString(entry.started), Qt::ISODateWithMs);
    round.startedAt = utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("HH:mm:ss")).toStdString()
                                    : entry.started;
    DeviceEvent mark;
    mark.round = round;
    recorded.events.push_back(mark);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A device that was never sent to has no start, only its end.
    if (lines[i]->outcome != "not-sent") recorded.events.emplace_back(i, std::nullopt);
    recorded.events.emplace_back(i, fleet::outcomeOf(*lines[i]));
  }
  if (entry.command == "settings") {
    recorded.command.kind = device::Command::Kind::Settings;
    recorded.command.phone = entry.phone;
    recorded.command.delay = static_cast<int>(entry.delay);
  } else {
    recorded.command.kind = device::Command::Kind::Speak;
    recorded.command.text = entry.text;
  }
  // Moved last: lines points into the entry's device lines until here.
  recorded.entry = std::move(entry);
  return recorded;
}

void showRecorded(RunTableModel& table, const RecordedCommand& command) {
  // The events name devices by row, so the rows must be there first.
  table.reset(command.devices);
  table.apply(command.events);
}

bool passwordLeftOut(const fleet::HostEntry& device) {
  return device.address.find(std::string(http::kMaskedPassword) + "@") != std::string::npos;
}

}  // namespace pa::campus
