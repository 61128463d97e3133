// The run's table: states as the devices' events arrive in batches, the summary, the devices to
// send again to, sorting and the "failed only" view.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <string>
#include <vector>

#include "QtPrinters.h"
#include "campus/RunFilterModel.h"
#include "campus/RunTableModel.h"
#include "fleet/run/FleetRun.h"

namespace pa::campus {
namespace {

using fleet::DeviceOutcome;
using fleet::HostEntry;
using Kind = DeviceOutcome::Kind;

// Builds how one device's send ended. requestSent follows from the phase: none or Connect gives
// false, AwaitReply gives true. The table needs that difference to tell a plain failure from a
// device that may have the command.
DeviceOutcome outcome(Kind kind, std::int64_t ms, std::optional<http::ExchangePhase> phase = {},
                      std::string shown = "") {
  DeviceOutcome o;
  o.kind = kind;
  o.milliseconds = ms;
  o.phase = phase;
  o.requestSent = phase && *phase != http::ExchangePhase::Connect;  // as the connection counts it
  // The && binds tighter than the ?:, so the stock text is used just for a Sent outcome without a
  // text of its own; every other outcome keeps what was passed, even if empty.
  o.shown = shown.empty() && kind == Kind::Sent ? "Command sent" : shown;
  return o;
}

std::vector<HostEntry> devices(int count) {
  std::vector<HostEntry> list;
  for (int i = 0; i < count; ++i)
    list.push_back({"10.0.0." + std::to_string(i + 1), i == 0 ? "Lobby" : ""});
  return list;
}

QString cell(const QAbstractItemModel& model, int row, int column) {
  return model.index(row, column).data().toString();
}

// Feeds one mixed batch, then a second that ends the run, and checks cells, summary and the list
// to send again to after them. A large batch at the end checks the counting at size.
TEST(RunTableModel, RowsFollowTheirDevicesEventsAndABatchChangesTheTableOnce) {
  RunTableModel table;
  table.reset(devices(7));
  EXPECT_EQ(table.summary(), "0 of 7 sent, 7 to go");
  EXPECT_EQ(cell(table, 0, RunTableModel::NameColumn), "Lobby");
  EXPECT_EQ(cell(table, 0, RunTableModel::StateColumn), "waiting");
  QSignalSpy changed(&table, &RunTableModel::dataChanged);

  using P = http::ExchangePhase;
  table.apply({{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}},
               {0, outcome(Kind::Sent, 12)},
               {1, outcome(Kind::Refused, 30, {}, "Command failed: busy")},
               {2, outcome(Kind::Failed, 5, P::Connect, "Connection refused.")},
               {3, outcome(Kind::Failed, 15000, P::AwaitReply, "Timed out.\nThe request had gone out")},
               // Stopped before its turn: reported without a start.
               {6, fleet::notStarted()}});
  // Eleven events, six starts and five ends, give a single signal, so a view refreshes once per
  // batch and not once per event.
  EXPECT_EQ(changed.count(), 1);
  // Rows 2 and 3 are both Failed. Row 2 broke off while connecting, so nothing had left; row 3 was
  // awaiting the reply, so the device may have acted. Rows 4 and 5 have started but not ended.
  const std::vector<std::string> states = {"sent", "refused", "failed", "may have taken it",
                                           "sending", "sending", "not sent"};
  for (int row = 0; row < 7; ++row)
    EXPECT_EQ(cell(table, row, RunTableModel::StateColumn).toStdString(), states[row]) << row;
  EXPECT_EQ(cell(table, 1, RunTableModel::DetailsColumn), "Command failed: busy");
  // The line break in the message becomes a space, so that the details fit one table row.
  EXPECT_EQ(cell(table, 3, RunTableModel::DetailsColumn), "Timed out. The request had gone out");
  EXPECT_EQ(cell(table, 3, RunTableModel::MillisecondsColumn), "15000");
  // A device that never started shows a blank time, not 0.
  EXPECT_EQ(cell(table, 6, RunTableModel::MillisecondsColumn), "");
  // The three failed are rows 1, 2 and 3: a refusal counts as a failure, and the uncertain row is
  // counted within the three, not beside them. 1 + 3 + 1 + 2 makes the 7 devices.
  EXPECT_EQ(table.summary(), "1 of 7 sent, 3 failed (1 may have taken it), 1 not sent, 2 to go");
  EXPECT_FALSE(table.finished());

  // An ended device stays as it ended, whatever comes after.
  table.apply({{4, outcome(Kind::Sent, 20)}, {5, outcome(Kind::Sent, 21)}, {0, outcome(Kind::Failed, 1)}});
  EXPECT_TRUE(table.finished());
  // Sent are rows 0, 4 and 5. The late failure for row 0 changed neither its state nor the counts.
  EXPECT_EQ(table.summary(), "3 of 7 sent, 3 failed (1 may have taken it), 1 not sent");

  auto addresses = [](const std::vector<HostEntry>& list) {
    std::vector<std::string> out;
    for (const HostEntry& d : list) out.push_back(d.address);
    return out;
  };
  EXPECT_EQ(addresses(table.devicesWithout(false)),
            (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.7"}));
  EXPECT_EQ(addresses(table.devicesWithout(true)),
            (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.7"}));

  table.reset(devices(400));
  std::vector<DeviceEvent> all;
  for (std::size_t i = 0; i < 400; ++i) all.push_back({i, {}});
  // The remainder is 7 for indexes 7, 107, 207 and 307, which gives the 4 refusals and leaves 396
  // sent.
  for (std::size_t i = 0; i < 400; ++i) all.push_back({i, outcome(i % 100 == 7 ? Kind::Refused : Kind::Sent, 1)});
  table.apply(all);
  EXPECT_EQ(table.summary(), "396 of 400 sent, 4 failed");
}

TEST(RunFilterModel, FailedOnlyShowsTheDevicesWithoutTheCommandAndColumnsSortByValue) {
  RunTableModel table;
  table.reset(devices(5));
  RunFilterModel view;
  view.setSourceModel(&table);
  view.setFailedOnly(true);
  EXPECT_EQ(view.rowCount(), 0);  // nothing has failed yet

  table.apply({{0, {}}, {1, {}}, {2, {}}, {3, {}},
               {0, outcome(Kind::Sent, 900)},
               {1, outcome(Kind::Failed, 80, http::ExchangePhase::Connect, "refused")},
               {2, outcome(Kind::Sent, 7)},
               {3, outcome(Kind::Refused, 100, {}, "no")},
               {4, fleet::notStarted()}});
  // Rows 1, 3 and 4 pass: failed, refused and not sent. They appear although the filter was set
  // before any of them had ended.
  EXPECT_EQ(view.rowCount(), 3);  // while the run goes on, too: the filter follows the table
  view.sort(RunTableModel::MillisecondsColumn, Qt::AscendingOrder);
  EXPECT_EQ(cell(view, 0, RunTableModel::AddressColumn), "10.0.0.5");  // not sent: no time
  EXPECT_EQ(cell(view, 1, RunTableModel::MillisecondsColumn), "80");
  EXPECT_EQ(cell(view, 2, RunTableModel::MillisecondsColumn), "100");

  view.setFailedOnly(false);
  ASSERT_EQ(view.rowCount(), 5);
  // As numbers, not as texts ("900" after "100").
  EXPECT_EQ(cell(view, 1, RunTableModel::MillisecondsColumn), "7");
  EXPECT_EQ(cell(view, 4, RunTableModel::MillisecondsColumn), "900");
  // States sort by their rank, not by their words: by the alphabet "failed" would come first and
  // "sent" last.
  view.sort(RunTableModel::StateColumn, Qt::AscendingOrder);
  EXPECT_EQ(cell(view, 0, RunTableModel::StateColumn), "sent");
  EXPECT_EQ(cell(view, 4, RunTableModel::StateColumn), "not sent");
}

// Builds the result of checking one device. The same text fills both message and shown.
fleet::Reachability reach(fleet::Reachability::Outcome outcome, std::int64_t ms,
                          std::string shown = "up") {
  fleet::Reachability r;
  r.outcome = outcome;
  r.milliseconds = ms;
  r.message = r.shown = std::move(shown);
  return r;
}

// Wraps a check's result in an event. It fills reach and leaves the outcome of a send unset, which
// is how the table gets a check's ending instead of a send's.
DeviceEvent reached(std::size_t index, fleet::Reachability r) {
  DeviceEvent event;
  event.index = index;
  event.reach = std::move(r);
  return event;
}

TEST(RunTableModel, ACheckShowsHowEachDeviceAnsweredWithItsTimeAndNothingToSendAgain) {
  using Outcome = fleet::Reachability::Outcome;
  RunTableModel table;
  table.reset(devices(6), RunKind::Check);
  table.apply({{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}},
               reached(0, reach(Outcome::Up, 3)),
               reached(1, reach(Outcome::Answers, 40, "answers 503")),
               reached(2, reach(Outcome::NoAnswer, 15000, "connects but does not answer")),
               reached(3, reach(Outcome::Down, 2000, "Socket Error # 10060\r\nConnection timed out.")),
               reached(5, reach(Outcome::NotChecked, 0, "not checked: interrupted"))});
  // Row 4 has a start but no result, so it is still being checked. Row 5 has a result without a
  // start, as an interrupted check reports devices whose turn never came.
  const std::vector<std::string> states = {"up", "answers", "no answer", "down", "checking",
                                           "not checked"};
  for (int row = 0; row < 6; ++row)
    EXPECT_EQ(cell(table, row, RunTableModel::StateColumn).toStdString(), states[row]) << row;
  EXPECT_EQ(cell(table, 0, RunTableModel::MillisecondsColumn), "3");
  // The text "up" would just repeat the state, so the details stay blank.
  EXPECT_EQ(cell(table, 0, RunTableModel::DetailsColumn), "");
  EXPECT_EQ(cell(table, 1, RunTableModel::DetailsColumn), "answers 503");
  EXPECT_EQ(cell(table, 2, RunTableModel::DetailsColumn), "connects but does not answer");
  EXPECT_EQ(cell(table, 3, RunTableModel::MillisecondsColumn), "2000");
  // The carriage return and line feed together become one space, not two.
  EXPECT_EQ(cell(table, 3, RunTableModel::DetailsColumn),
            "Socket Error # 10060 Connection timed out.");
  EXPECT_EQ(cell(table, 5, RunTableModel::MillisecondsColumn), "");
  EXPECT_EQ(table.summary(),
            "1 of 6 up, 1 answering with an error status, 1 not answering, 1 down, 1 not checked, "
            "1 to go");
  EXPECT_FALSE(table.finished());
  table.apply({reached(4, reach(Outcome::Up, 12))});
  EXPECT_TRUE(table.finished());
  EXPECT_EQ(table.summary(),
            "2 of 6 up, 1 answering with an error status, 1 not answering, 1 down, 1 not checked");
  // A check sent nothing: there is nothing to send again.
  EXPECT_TRUE(table.devicesWithout(true).empty());

  RunFilterModel view;
  view.setSourceModel(&table);
  view.setFailedOnly(true);
  // All but the two devices that are up, rows 1, 2, 3 and 5. A device that answers with an error
  // status counts among the failed here, although it was reached.
  ASSERT_EQ(view.rowCount(), 4);
  EXPECT_EQ(cell(view, 0, RunTableModel::StateColumn), "answers");
  EXPECT_EQ(cell(view, 3, RunTableModel::StateColumn), "not checked");

  // The next send is a send again.
  table.reset(devices(1));
  // reset() without a kind goes back to a send, so the same bare start event now reads "sending"
  // where the check read "checking".
  table.apply({{0, {}}});
  EXPECT_EQ(cell(table, 0, RunTableModel::StateColumn), "sending");
}

// A round mark travels in the same stream as the device events, so its place in the batch decides
// which round an event belongs to.
TEST(RunTableModel, EachRoundOfARepeatedCommandStartsWithEveryDeviceWaitingAndIsNamed) {
  RunTableModel table;
  table.reset(devices(3));
  DeviceEvent second;
  second.round = RoundMark{2, "09:05:00", false};
  DeviceEvent third;
  third.round = RoundMark{3, "09:10:04", true};
  table.apply({{0, {}}, {0, outcome(Kind::Sent, 5)}, {1, {}}, {1, outcome(Kind::Failed, 9)},
               {2, {}}, {2, outcome(Kind::Sent, 5)}, second, {0, {}}});
  // All three endings came before the mark and are wiped by it; the start of device 0 came after
  // it and counts for round 2. Device 0 could end in round 1 and still start again, so the rule
  // that an ended device stays ended holds within one round.
  EXPECT_EQ(table.summary(), "Round 2 at 09:05:00: 0 of 3 sent, 3 to go");
  EXPECT_EQ(cell(table, 0, RunTableModel::StateColumn), "sending");
  EXPECT_EQ(cell(table, 1, RunTableModel::StateColumn), "waiting");
  // The failure of round 1 must not leave its text beside a waiting device.
  EXPECT_EQ(cell(table, 1, RunTableModel::DetailsColumn), "");
  table.apply({{0, outcome(Kind::Sent, 5)}, {1, {}}, {1, outcome(Kind::Sent, 9)}, {2, {}},
               {2, outcome(Kind::Refused, 5, {}, "no")}});
  EXPECT_EQ(table.summary(), "Round 2 at 09:05:00: 2 of 3 sent, 1 failed");
  table.apply({third});
  // The mark's third value adds the remark about lateness; round 2 had it false and showed just
  // its number and time.
  EXPECT_EQ(table.summary(),
            "Round 3 at 09:10:04 (late: the round before ran past its time): 0 of 3 sent, 3 to go");
  EXPECT_EQ(table.round()->number, 3u);
}

}  // namespace
}  // namespace pa::campus
