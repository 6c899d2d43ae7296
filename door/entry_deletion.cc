// One entry deleted from VERIFY.FON under the writers' lock.
#include "door/entry_deletion.h"

#include <time.h>

namespace kestro {

std::size_t remove_verify_leftovers(const std::string& fon_path, const std::string& bak_path,
                                    const struct timespec& started, Clock& clock) {
  VerifyLock lock;
  if (!lock.acquire(fon_path, clock, false, 0).ok()) return 0;
  return remove_stale_replacements(fon_path, started) +
         remove_stale_replacements(bak_path, started);
}

EntryDeletion delete_verify_entry(const std::string& fon_path, const std::string& bak_path,
                                  std::string_view entry, Clock& clock,
                                  const DeletionProgress& progress, const DeletionFaults& faults,
                                  int64_t lock_wait_ms) {
  EntryDeletion result;
  // Work files older than this deletion are leftovers of a writer that was
  // killed.
  struct timespec started {};
  ::clock_gettime(CLOCK_REALTIME, &started);
  VerifyLock lock;
  result.status = lock.acquire(fon_path, clock, false, lock_wait_ms);
  if (!result.ok()) return result;
  // Every writer of a work file (this deletion, another node's, KSTPURGE)
  // holds this lock while the file exists, so what is there now was left by
  // one that died.
  (void)remove_stale_replacements(fon_path, started);
  (void)remove_stale_replacements(bak_path, started);

  result.failed_step = DeletionStep::kBackup;
  result.status = backup_verify_file(lock, bak_path, nullptr, faults.backup);
  if (!result.ok()) return result;
  if (progress.backed_up) progress.backed_up();

  result.failed_step = DeletionStep::kRewrite;
  const std::string chosen = terminated_verify_line(entry);
  VerifyScanOptions options;
  options.include_unterminated_last = true;
  result.status = rewrite_verify_file(
      lock,
      [&](int fd, ReplacementFile& out) -> WriteStatus {
        WriteStatus written;
        const VerifyReadStatus read = scan_verify_fd(
            fd,
            [&](std::string_view line, uint64_t, uint64_t) {
              std::string kept = terminated_verify_line(line);
              if (kept == chosen) {
                ++result.removed;
                return true;
              }
              written = out.write(kept);
              if (!written.ok()) return false;
              if (progress.line_kept) progress.line_kept();
              return true;
            },
            options);
        if (!written.ok()) return written;
        if (!read.ok()) return {WriteError::kRead, read.err_no};
        // The entry went meanwhile (another deletion, a purge): the database
        // is left as it is.
        if (result.removed == 0) return {WriteError::kStopped, 0};
        return {};
      },
      faults.rewrite, faults.rewrite_buffer);
  if (result.removed == 0 && result.status.error == WriteError::kStopped)
    result.status = {};
  lock.release();
  return result;
}

}  // namespace kestro
