/*
 * Shows a list of history entries as a read-only table, each cell worked out from its entry when
 * the view asks for it. setEntries replaces the whole list; nothing here edits or sorts it. Two
 * helpers put into words what was sent and where it went, and the other columns are counts, times
 * and names taken from the entry.
 */
#include "campus/HistoryModel.h"

#include <QDateTime>
#include <QRegularExpression>

namespace pa::campus {
namespace {

// The first form that fits is used: settings, then a saved message by its name, then the spoken
// text itself. A named message therefore never shows its text here.
QString whatWasSent(const fleet::HistoryEntry& entry) {
  if (entry.command == "settings") {
    return QStringLiteral("settings: phone %1, delay %2")
        .arg(QString::fromStdString(entry.phone))
        .arg(entry.delay);
  }
  if (!entry.messageName.empty())
    return QStringLiteral("speak the message \"%1\"").arg(QString::fromStdString(entry.messageName));
  // Line breaks become spaces so that a text of several lines stays on one line in its cell.
  QString text = QString::fromStdString(entry.text);
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return QStringLiteral("speak: %1").arg(text);
}

// Goes from the most telling to the least: the schedule's event, then the group, then the bare
// addresses. An entry with both an event and a group shows the event.
QString whereItWent(const fleet::HistoryEntry& entry) {
  if (!entry.event.empty()) {
    // Only the last part of the schedule's path is shown. Both separators are split on, so
    // "/bells/week.txt" and "C:\bells\week.txt" both give "week.txt" on any system.
    return QStringLiteral("event \"%1\" of %2")
        .arg(QString::fromStdString(entry.event),
             QString::fromStdString(entry.schedule).section(QRegularExpression(QStringLiteral("[/\\\\]")), -1));
  }
  if (!entry.group.empty()) return QStringLiteral("group %1").arg(QString::fromStdString(entry.group));
  // Also covers an entry without devices, so the count below is at least 1: five devices give the
  // first address "and 4 more".
  if (entry.devices() <= 1) return QString::fromStdString(entry.firstAddress);
  return QStringLiteral("%1 and %2 more")
      .arg(QString::fromStdString(entry.firstAddress))
      .arg(entry.devices() - 1);
}

}  // namespace

HistoryModel::HistoryModel(QObject* parent) : QAbstractTableModel(parent) {}

void HistoryModel::setEntries(std::vector<fleet::HistoryEntry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const fleet::HistoryEntry& entry = entries_[static_cast<std::size_t>(index.row())];
  // Relies on the order of Column: the columns from DevicesColumn on are aligned right, so a
  // column added after it is too.
  if (role == Qt::TextAlignmentRole && index.column() >= DevicesColumn)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  // The tooltip repeats the cell's text, so that a cell cut short by its column can still be read.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    // The record's time is turned into local time: 06:30 UTC shows as 08:30 where the clock is two
    // hours ahead. A time that cannot be parsed is shown as recorded.
    case StartedColumn: {
      const QDateTime utc =
          QDateTime::fromString(QString::fromStdString(entry.started), Qt::ISODateWithMs);
      return utc.isValid() ? utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                           : QString::fromStdString(entry.started);
    }
    case UserColumn:
      return QStringLiteral("%1 on %2")
          .arg(QString::fromStdString(entry.user), QString::fromStdString(entry.machine));
    case CommandColumn: return whatWasSent(entry);
    case DevicesColumn: return static_cast<qulonglong>(entry.devices());
    case SentColumn: return static_cast<qulonglong>(entry.sent);
    case RefusedColumn: return static_cast<qulonglong>(entry.refused);
    // Devices never sent to count as failed: 2 failed and 3 not sent show 5. The next column
    // likewise adds the interrupted ones.
    case FailedColumn: return static_cast<qulonglong>(entry.failed + entry.notSent);
    case MayHaveTakenColumn: return static_cast<qulonglong>(entry.mayHaveTaken + entry.interrupted);
    // A command without rounds leaves the cell blank rather than showing 0.
    case RoundColumn: return entry.round ? QVariant(static_cast<qlonglong>(*entry.round)) : QVariant();
    case WhereColumn: return whereItWent(entry);
    default: return {};
  }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The titles stand in the order of Column; a column added there needs its title at the same
  // place here.
  static const char* const titles[kColumns] = {"Started", "By", "Command", "Devices", "Sent",
                                               "Refused", "Failed", "May have taken it", "Round",
                                               "To"};
  return section >= 0 && section < kColumns ? QString::fromLatin1(titles[section]) : QVariant();
}

}  // namespace pa::campus
