#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

#include "campus/OutcomeQueue.h"
#include "fleet/devices/HostList.h"
#include "fleet/run/DeviceOutcome.h"

namespace pa::campus {

// Where a device of the run stands.
enum class DeviceState {
  Waiting,       // not started yet
  Sending,       // its command is under way
  Sent,          // it took the command
  Refused,       // it answered that it did not take it
  Failed,        // the exchange failed; it does not have the command
  MayHaveTaken,  // no answer once the request had gone out: it may have the command
  NotSent,       // the run was stopped before its turn
  // A check, which sends no command:
  Checking,    // its check is under way
  Up,          // it answered with a success status (or took the connection)
  Answers,     // it answered with another status
  NoAnswer,    // it took the connection but did not answer
  Down,        // it could not be reached
  NotChecked,  // the check was stopped before its turn
};

// Each state's word in the table: "waiting", "sending", "sent", "refused", "failed", "may have
// taken it", "not sent"; for a check "checking", "up", "answers", "no answer", "down", "not
// checked".
QString stateText(DeviceState state);

struct RunCounts {
  std::size_t devices = 0;
  std::size_t waiting = 0;
  std::size_t sending = 0;
  std::size_t sent = 0;
  std::size_t refused = 0;
  std::size_t failed = 0;
  std::size_t mayHaveTaken = 0;
  std::size_t notSent = 0;
  std::size_t checking = 0;
  std::size_t up = 0;
  std::size_t answers = 0;
  std::size_t noAnswer = 0;
  std::size_t down = 0;
  std::size_t notChecked = 0;
};

// What the table shows: a command's run, or a check that sends nothing.
enum class RunKind { Send, Check };

// The run as a table, a row per device in the order sent: name, address, state, milliseconds and
// the device's answer or the failure's message (for a check: how the device answered, the check's
// milliseconds, and the answer's status or why it is down). Fed in batches from the run's OutcomeQueue; every batch changes
// the table once. A repeated command shows its latest round: each round begins with every device
// waiting again, and the summary names the round.
class RunTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { NameColumn, AddressColumn, StateColumn, MillisecondsColumn, DetailsColumn, kColumns };
  // A value to sort by: the state in the order above, the milliseconds as a number.
  static constexpr int kSortRole = Qt::UserRole;
  // The row's DeviceState, as an int.
  static constexpr int kStateRole = Qt::UserRole + 1;

  explicit RunTableModel(QObject* parent = nullptr);

  // A new run (or check): every device waiting.
  void reset(std::vector<fleet::HostEntry> devices, RunKind kind = RunKind::Send);
  // Applies events in order: a device started, ended with its outcome or was found up or down,
  // or a new round began.
  void apply(const std::vector<DeviceEvent>& events);

  RunKind kind() const { return kind_; }
  const RunCounts& counts() const { return counts_; }
  // The round shown, for a repeated command.
  const std::optional<RoundMark>& round() const { return round_; }
  // "396 of 400 sent, 4 failed", with the devices that may have taken it, those not sent and
  // those still to go where there are any; "Round 3 at 09:05:00: " before it for a repeated
  // command. For a check, "396 of 400 up, 1 answering with an error status, 1 not answering,
  // 2 down", with those not checked and still to go.
  QString summary() const;
  bool finished() const {
    return counts_.waiting == 0 && counts_.sending == 0 && counts_.checking == 0;
  }

  const fleet::HostEntry& device(int row) const { return rows_.at(static_cast<std::size_t>(row)).device; }
  DeviceState state(int row) const { return rows_.at(static_cast<std::size_t>(row)).state; }
  // The devices to send the command to again: those that certainly do not have it, and with
  // includeUncertain those that may have taken it too.
  std::vector<fleet::HostEntry> devicesWithout(bool includeUncertain) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  struct Row {
    fleet::HostEntry device;
    DeviceState state = DeviceState::Waiting;
    std::optional<fleet::DeviceOutcome> outcome;
    std::optional<fleet::Reachability> reach;
  };
  std::size_t& counter(DeviceState state);
  void beginRound(const RoundMark& round);
  // The milliseconds of an ended row, when it has any.
  std::optional<long long> milliseconds(const Row& row) const;

  std::vector<Row> rows_;
  RunCounts counts_;
  RunKind kind_ = RunKind::Send;
  std::optional<RoundMark> round_;
};

}  // namespace pa::campus
