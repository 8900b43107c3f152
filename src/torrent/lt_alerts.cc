// The libtorrent session's alert handling: one thread takes the alerts and
// hands each to the torrent or the deletion it concerns.
#include "torrent/lt_session.h"

#include <libtorrent/alert_types.hpp>

#include <string>
#include <vector>

#include "base/thread_name.h"

namespace vorla::torrent {
namespace {

// Every hash a link may have named the torrent by: the v1 hash and the
// truncated v2 hash of a hybrid torrent.
std::vector<std::string> hashes_of(const lt::info_hash_t& hashes) {
  std::vector<std::string> out;
  if (hashes.has_v1()) out.push_back(hex_of(hashes.v1));
  if (hashes.has_v2()) out.push_back(hex_of(lt::sha1_hash(hashes.v2.data())));
  return out;
}

}  // namespace

void LtSession::pump() {
  set_thread_name("torrent-alerts");
  std::vector<lt::alert*> alerts;
  while (!stop_.load()) {
    session_.wait_for_alert(std::chrono::seconds(30));
    session_.pop_alerts(&alerts);
    for (lt::alert* a : alerts) {
      if (auto* m = lt::alert_cast<lt::metadata_received_alert>(a)) {
        if (auto t = find(m->handle)) t->on_metadata();
      } else if (auto* c = lt::alert_cast<lt::torrent_checked_alert>(a)) {
        if (auto t = find(c->handle)) t->on_checked();
      } else if (auto* p = lt::alert_cast<lt::piece_finished_alert>(a)) {
        if (auto t = find(p->handle)) t->on_piece_passed(static_cast<int>(p->piece_index));
      } else if (auto* e = lt::alert_cast<lt::torrent_error_alert>(a)) {
        // A duplicate is followed by its conflict alert, which resolves it.
        if (e->error == lt::errors::duplicate_torrent) continue;
        if (auto t = find(e->handle)) t->on_error(e->error.message());
      } else if (auto* c = lt::alert_cast<lt::torrent_conflict_alert>(a)) {
        merge(*c);
      } else if (auto* d = lt::alert_cast<lt::torrent_deleted_alert>(a)) {
        deletions_.finish(hashes_of(d->info_hashes), d->handle);
      } else if (auto* f = lt::alert_cast<lt::torrent_delete_failed_alert>(a)) {
        deletions_.finish(hashes_of(f->info_hashes), f->handle);
      }
    }
  }
}

}  // namespace vorla::torrent
