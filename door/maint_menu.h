// The sysop's maintenance menu (level 110 and above, "M" at the main menu):
// VERIFY.FON viewed newest entry first, searched for a name or number, and
// an entry deleted, for example so that a caller can be verified again.
//
// The view and the searches read the database without a lock, as the
// door's own searches do; the deletion rewrites it under the writers' lock
// (entry_deletion.h). Entries are read as lines of any length; the matches
// of a search are kept in memory and shown through the runtime's display
// with its paging.
#pragma once

#include <string>
#include <string_view>

#include "door/visit.h"

namespace kestro {

class MaintMenu : private VisitRoom {
 public:
  explicit MaintMenu(Visit& v) : VisitRoom(v) {}

  // The menu (traced as maint_menu): returns to the main menu on "Q" or
  // with exit_pending set; "E" ends the visit.
  void run();

 private:
  void show_menu();
  // The database newest first, 23 entries a page (view_fonfile).
  void view_database();
  // Asks for a key and shows the entries that hold it (search_users,
  // search_file7).
  void search_users();
  void show_matches(const std::string& key);
  // Asks for a key and deletes the first entry that holds it, with every
  // entry equal to it (delete_users, search_file6).
  void delete_users();
  void delete_match(const std::string& key);
  // The 40-character key, upper-cased.
  std::string read_key(std::string_view question);
  void not_found(std::string_view key);
};

}  // namespace kestro
