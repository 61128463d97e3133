/*
 * Turns batches of device events into table rows, a running count per state and a summary line.
 * reset() lays down the rows, all Waiting; apply() moves them on to an under-way state and then an
 * end state, and beginRound() puts them all back to Waiting. Each move takes one from the old
 * state's count and adds one to the new state's, so the counts add up to the number of devices and
 * summary() need not walk the rows. data() serves the view through the display role and
 * RunFilterModel through the sort and state roles.
 */
#include "campus/RunTableModel.h"

#include <QStringList>
#include <algorithm>

#include "fleet/run/Delivery.h"

namespace pa::campus {
namespace {

// started tells whether the row was Sending when its outcome came. A row that ends straight from
// Waiting is NotSent, whatever kind the outcome has.
DeviceState stateOf(const fleet::DeviceOutcome& outcome, bool started) {
  using Kind = fleet::DeviceOutcome::Kind;
  if (!started) return DeviceState::NotSent;
  switch (outcome.kind) {
    case Kind::Sent:
      return DeviceState::Sent;
    case Kind::Refused:
      return DeviceState::Refused;
    case Kind::Failed:
      break;
  }
  // A Failed outcome has two meanings for the operator; deliveryOf() decides whether the device
  // may have the command all the same.
  return fleet::deliveryOf(outcome) == fleet::Delivery::MayHaveTaken ? DeviceState::MayHaveTaken
                                                                     : DeviceState::Failed;
}

DeviceState checkState(const fleet::Reachability& reach) {
  using Outcome = fleet::Reachability::Outcome;
  switch (reach.outcome) {
    case Outcome::Up: return DeviceState::Up;
    case Outcome::Answers: return DeviceState::Answers;
    case Outcome::NoAnswer: return DeviceState::NoAnswer;
    case Outcome::NotChecked: return DeviceState::NotChecked;
    case Outcome::Down: break;
  }
  return DeviceState::Down;
}

// A message of several lines on one line of the table.
QString oneLine(const std::string& text) {
  QString line = QString::fromStdString(text);
  // The pair goes first: "a\r\nb" becomes "a b", while replacing "\n" first would leave the "\r"
  // in the text.
  line.replace(QLatin1String("\r\n"), QLatin1String(" "));
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return line;
}

}  // namespace

QString stateText(DeviceState state) {
  switch (state) {
    case DeviceState::Waiting: return QStringLiteral("waiting");
    case DeviceState::Sending: return QStringLiteral("sending");
    case DeviceState::Sent: return QStringLiteral("sent");
    case DeviceState::Refused: return QStringLiteral("refused");
    case DeviceState::Failed: return QStringLiteral("failed");
    case DeviceState::MayHaveTaken: return QStringLiteral("may have taken it");
    case DeviceState::NotSent: return QStringLiteral("not sent");
    case DeviceState::Checking: return QStringLiteral("checking");
    case DeviceState::Up: return QStringLiteral("up");
    case DeviceState::Answers: return QStringLiteral("answers");
    case DeviceState::NoAnswer: return QStringLiteral("no answer");
    case DeviceState::Down: return QStringLiteral("down");
    case DeviceState::NotChecked: return QStringLiteral("not checked");
  }
  return {};
}

RunTableModel::RunTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Returns a reference so that apply() can count up and down through it. Each state needs its own
// case here, since one left out would be counted as NotSent.
std::size_t& RunTableModel::counter(DeviceState state) {
  switch (state) {
    case DeviceState::Waiting: return counts_.waiting;
    case DeviceState::Sending: return counts_.sending;
    case DeviceState::Sent: return counts_.sent;
    case DeviceState::Refused: return counts_.refused;
    case DeviceState::Failed: return counts_.failed;
    case DeviceState::MayHaveTaken: return counts_.mayHaveTaken;
    case DeviceState::Checking: return counts_.checking;
    case DeviceState::Up: return counts_.up;
    case DeviceState::Answers: return counts_.answers;
    case DeviceState::NoAnswer: return counts_.noAnswer;
    case DeviceState::Down: return counts_.down;
    case DeviceState::NotChecked: return counts_.notChecked;
    case DeviceState::NotSent: break;
  }
  return counts_.notSent;
}

// The rows change only between beginResetModel() and endResetModel(), so that views drop the
// indexes they held. Clearing round_ keeps an earlier run's round out of the new summary.
void RunTableModel::reset(std::vector<fleet::HostEntry> devices, RunKind kind) {
  beginResetModel();
  rows_.clear();
  rows_.reserve(devices.size());
  for (fleet::HostEntry& device : devices) rows_.push_back({std::move(device), DeviceState::Waiting, {}, {}});
  counts_ = {};
  counts_.devices = counts_.waiting = rows_.size();
  kind_ = kind;
  round_.reset();
  endResetModel();
}

// Emits nothing itself; apply() widens its changed span to the whole table after calling this. Old
// outcomes and reaches must go, or data() would show the last round's times and messages on
// waiting rows.
void RunTableModel::beginRound(const RoundMark& round) {
  for (Row& row : rows_) {
    row.state = DeviceState::Waiting;
    row.outcome.reset();
    row.reach.reset();
  }
  counts_ = {};
  counts_.devices = counts_.waiting = rows_.size();
  round_ = round;
}

void RunTableModel::apply(const std::vector<DeviceEvent>& events) {
  // The span starts with first past last, so a batch that changes no row of a filled table emits
  // nothing. In a table of 400, events for rows 12 and 7 give first 7 and last 12, and one signal
  // covers rows 7 to 12.
  std::size_t first = rows_.size();
  std::size_t last = 0;
  for (const DeviceEvent& event : events) {
    if (event.round) {
      beginRound(*event.round);
      // size() is unsigned, so size() - 1 on an empty table would wrap to a huge row number.
      if (!rows_.empty()) {
        first = 0;
        last = rows_.size() - 1;
      }
      continue;
    }
    if (event.index >= rows_.size()) continue;
    Row& row = rows_[event.index];
    const DeviceState before = row.state;
    // Only a waiting or under-way row can move. Once ended it keeps its first result until a new
    // round, and later events for it are passed over.
    if (before != DeviceState::Waiting && before != DeviceState::Sending &&
        before != DeviceState::Checking)
      continue;  // ended
    if (event.outcome) {
      // before was read ahead of this change; it tells whether the device had started, and below
      // which count to lower.
      row.state = stateOf(*event.outcome, before == DeviceState::Sending);
      row.outcome = event.outcome;
    } else if (event.reach) {
      row.state = checkState(*event.reach);
      row.reach = event.reach;
    } else {
      // An event with neither outcome nor reach is a start. A second start for the same row lowers
      // and raises the same count, which leaves it as it was.
      row.state = kind_ == RunKind::Check ? DeviceState::Checking : DeviceState::Sending;
    }
    --counter(before);
    ++counter(row.state);
    first = std::min(first, event.index);
    last = std::max(last, event.index);
  }
  if (first <= last) {
    emit dataChanged(index(static_cast<int>(first), 0),
                     index(static_cast<int>(last), kColumns - 1));
  }
}

// With 400 devices, 380 sent, 3 refused, 2 failed, 1 that may have taken it and 14 waiting, failed
// is 3 + 2 + 1 = 6 and the text reads "380 of 400 sent, 6 failed (1 may have taken it), 14 to go".
QString RunTableModel::summary() const {
  const RunCounts& c = counts_;
  if (kind_ == RunKind::Check) {
    QString text = QStringLiteral("%1 of %2 up").arg(c.up).arg(c.devices);
    if (c.answers > 0) text += QStringLiteral(", %1 answering with an error status").arg(c.answers);
    if (c.noAnswer > 0) text += QStringLiteral(", %1 not answering").arg(c.noAnswer);
    if (c.down > 0) text += QStringLiteral(", %1 down").arg(c.down);
    if (c.notChecked > 0) text += QStringLiteral(", %1 not checked").arg(c.notChecked);
    if (c.waiting + c.checking > 0) text += QStringLiteral(", %1 to go").arg(c.waiting + c.checking);
    return text;
  }
  QString text = QStringLiteral("%1 of %2 sent").arg(c.sent).arg(c.devices);
  if (round_) {
    // Both texts go in through one arg() call, so a "%" and digit inside the first would not be
    // taken as the place for the second.
    text = QStringLiteral("Round %1 at %2%3: ")
               .arg(round_->number)
               .arg(QString::fromStdString(round_->startedAt),
                    round_->overran ? QStringLiteral(" (late: the round before ran past its time)")
                                    : QString()) +
           text;
  }
  const std::size_t failed = c.refused + c.failed + c.mayHaveTaken;
  if (failed > 0) {
    text += QStringLiteral(", %1 failed").arg(failed);
    if (c.mayHaveTaken > 0) text += QStringLiteral(" (%1 may have taken it)").arg(c.mayHaveTaken);
  }
  if (c.notSent > 0) text += QStringLiteral(", %1 not sent").arg(c.notSent);
  if (c.waiting + c.sending > 0) text += QStringLiteral(", %1 to go").arg(c.waiting + c.sending);
  return text;
}

std::vector<fleet::HostEntry> RunTableModel::devicesWithout(bool includeUncertain) const {
  std::vector<fleet::HostEntry> devices;
  for (const Row& row : rows_) {
    // Rows still waiting or under way are left out, so the list is complete only once the run has
    // finished.
    const bool without = row.state == DeviceState::Refused || row.state == DeviceState::Failed ||
                         row.state == DeviceState::NotSent ||
                         (includeUncertain && row.state == DeviceState::MayHaveTaken);
    if (without) devices.push_back(row.device);
  }
  return devices;
}

int RunTableModel::rowCount(const QModelIndex& parent) const {
  // A table's cells have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RunTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant RunTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  if (role == kStateRole) return static_cast<int>(row.state);
  const std::optional<long long> ms = milliseconds(row);
  if (role == kSortRole) {
    switch (index.column()) {
      case StateColumn: return static_cast<int>(row.state);
      // A row without a time sorts as -1, ahead of one that took 0 ms when ascending.
      case MillisecondsColumn: return QVariant::fromValue<qlonglong>(ms.value_or(-1));
      // The other columns sort by the text they show; the second call has the display role, so it
      // goes no deeper.
      default: return data(index, Qt::DisplayRole);
    }
  }
  if (role == Qt::TextAlignmentRole && index.column() == MillisecondsColumn)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    case NameColumn: return QString::fromStdString(row.device.name);
    case AddressColumn: return QString::fromStdString(row.device.shownAddress());
    case StateColumn: return stateText(row.state);
    case MillisecondsColumn: return ms ? QVariant::fromValue<qlonglong>(*ms) : QVariant();
    case DetailsColumn:
      if (row.reach) {
        // Up and Sent rows leave the details empty, so the column holds only what needs reading.
        // The tooltip keeps the line breaks that oneLine() takes out of the cell.
        if (row.state == DeviceState::Up) return {};
        return role == Qt::ToolTipRole ? QString::fromStdString(row.reach->shown)
                                       : oneLine(row.reach->shown);
      }
      if (!row.outcome || row.state == DeviceState::Sent) return {};
      return role == Qt::ToolTipRole ? QString::fromStdString(row.outcome->shown)
                                     : oneLine(row.outcome->shown);
    default: return {};
  }
}

std::optional<long long> RunTableModel::milliseconds(const Row& row) const {
  // NotChecked and NotSent rows can hold a result too, but the device's turn never came, so no
  // time is given for them.
  if (row.reach && row.state != DeviceState::NotChecked) return row.reach->milliseconds;
  if (row.outcome && row.state != DeviceState::NotSent) return row.outcome->milliseconds;
  return std::nullopt;
}

QVariant RunTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The titles stand in the order of the Column enum; a new column needs its title at the same
  // position.
  static const char* const titles[kColumns] = {"Name", "Address", "State", "Milliseconds",
                                               "Answer or message"};
  return section >= 0 && section < kColumns ? QString::fromLatin1(titles[section]) : QVariant();
}

}  // namespace pa::campus
