/*
 * Turns each device's outcome into one line of text and hands it to a RecordWriter that several
 * logs may share. The id is drawn once, at construction, so repeated calls of record() write the
 * same one.
 */
#include "fleet/record/CommandLog.h"

#include <new>

#include "fleet/record/CommandId.h"
#include "fleet/record/CommandRecord.h"

namespace pa::fleet {

CommandLog::CommandLog(const std::string& path, device::SentCommand command, RecordSource source,
                       std::chrono::milliseconds lockWait, RecordLine added)
    : CommandLog(std::make_shared<RecordWriter>(path, lockWait), std::move(command),
                 std::move(source), std::move(added)) {}

CommandLog::CommandLog(std::shared_ptr<RecordWriter> writer, device::SentCommand command,
                       RecordSource source, RecordLine added)
    : id_(newCommandId()),
      command_(std::move(command)),
      source_(std::move(source)),
      added_(std::move(added)),
      writer_(std::move(writer)) {}

void CommandLog::record(const HostEntry& device, const DeviceOutcome& outcome) noexcept {
  try {
    // Setting id before the merge fixes its place; add() then overwrites the opening fields where
    // they stand instead of repeating them.
    RecordLine line = recordLine(outcome.started, source_);
    line.set("id", id_);
    writer_->add(line.add(commandLine(device, command_, outcome, source_)).add(added_).text());
  } catch (const std::bad_alloc&) {  // out of memory for the line
    writer_->addLost();
  }
}

}  // namespace pa::fleet
