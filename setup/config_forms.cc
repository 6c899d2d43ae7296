// The forms' field placements, prompts and help windows.
#include "setup/config_forms.h"

#include <algorithm>
#include <cstdlib>

#include "setup/help_texts.h"

namespace kestro {
namespace {

using F = ConfigForm;

// Every field that a form edits, in the record's order.
constexpr FormPlacement kPlacements[] = {
    {"bbs_name", F::general, 0, "Your BBS Name =>  ", 21, kHelpBbsName},
    {"dial_command", F::modem, 0, "Modem Dialing command => ", 29, kHelpDialCommand},
    {"reset_before_dial", F::modem, 1, "Reset modem before dialing [Y/N] => ", 40,
     kHelpResetBeforeDial},
    {"allow_long_distance", F::security, 0, "Allow LONG DISTANCE calls [Y/N] => ", 39,
     kHelpAllowLongDistance},
    {"callers_log_path", F::general, 1, "PATH & FILENAME of callers log =>  ", 38,
     kHelpCallersLogPath},
    {"duplicate_policy", F::general, 2,
     "Allow CALLS to PHONE NUMBERS/USER NAMES FOUND in database [0/1/2] => ", 73,
     kHelpDuplicatePolicy},
    {"local_area_code", F::general, 3, "Your LOCAL AREA code is =>  ", 31, kHelpLocalAreaCode},
    {"comment2_mode", F::general, 4,
     "Allow COMMENT FIELD 2 to be written to user record [Y/N/P] =>  ", 66, kHelpComment2Mode},
    {"show_matches", F::general, 5, "Allow PHONE NUMBER MATCHES to be shown to users [Y/N] =>  ",
     61, kHelpShowMatches},
    {"store_phone", F::general, 6,
     "Allow PHONE NUMBER USED to be placed into user's record [Y/N] =>  ", 69, kHelpStorePhone},
    {"adjust_expiration", F::security, 1, "Allow Door to ADJUST EXPIRATION DATE [Y/N] => ", 50,
     kHelpAdjustExpiration},
    {"expiration_days", F::security, 2, "Number of days to ADJUST EXPIRATION DATE => ", 48,
     kHelpExpirationDays},
    {"access_level", F::security, 3, "Security level needed to ACCESS door => ", 44,
     kHelpAccessLevel},
    {"upgrade_level", F::security, 4, "Security level GIVEN upon successful completion => ", 55,
     kHelpUpgradeLevel},
    {"extra_minutes", F::security, 5,
     "Amount of EXTRA time in minutes given upon successful completion => ", 72, kHelpExtraMinutes},
    {"connect_wait_seconds", F::modem, 3, "Seconds to DELAY/WAIT for a connection => ", 46,
     kHelpConnectWaitSeconds},
    {"disconnect_on_success", F::general, 7,
     "Disconnect ALL callers upon successful completion [Y/N] =>  ", 63, kHelpDisconnectOnSuccess},
    {"disconnect_on_abort", F::general, 8,
     "Disconnect ALL callers if they elect to ABORT verification [Y/N] =>  ", 72,
     kHelpDisconnectOnAbort},
    {"extended_logging", F::general, 9, "Activate extended logging of Kestro usage [Y/N] =>  ", 55,
     kHelpExtendedLogging},
    {"line_clear_seconds", F::modem, 2, "Seconds to wait for phone line to clear => ", 47,
     kHelpLineClearSeconds},
    {"mnp_modem", F::modem, 4,
     "Are you using an ERROR CORRECTING Modem (MNP) on this node [Y/N] => ", 72, kHelpMnpModem},
    {"flush_on_connect", F::modem, 5, "FLUSH/CLEAR serial port upon a successful CONNECTION => ",
     60, kHelpFlushOnConnect},
    {"force_off_hook", F::modem, 6, "FORCE Phone OFF HOOK before Dialing out => ", 47,
     kHelpForceOffHook},
    {"no_local_area_prompt", F::security, 6,
     "Disable LD calling prompt concerning local AREA CODE => ", 60, kHelpNoLocalAreaPrompt},
    {"no_ld_info_screen", F::security, 7, "Disable LD User information screen => ", 42,
     kHelpNoLdInfoScreen},
    {"toll_prefix_mode", F::security, 8,
     "Enable/Use [Special PREFIXLD.FON - TW switch] [0/1/2/3] => ", 63, kHelpTollPrefixMode},
};

}  // namespace

// Searches the table by field name and returns null for a field that is on no form. The pointer is
// to a row of the constant table, so it stays valid and is not the caller's to free.
const FormPlacement* placement_of(const ConfigFieldDef& field) {
  for (const auto& p : kPlacements)
    if (p.name == field.name) return &p;
  return nullptr;
}

// For callers that already know the field is on a form, such as the sort in form_fields(). Use
// placement_of() or form_of() when it may not be.
const FormPlacement& placement(const ConfigFieldDef& field) {
  const FormPlacement* p = placement_of(field);
  if (!p) std::abort();  // a field on no form has no place to show
  return *p;
}

// Can be asked about any field: one without a table row gives F::none where placement() would
// abort.
ConfigForm form_of(const ConfigFieldDef& field) {
  const FormPlacement* p = placement_of(field);
  return p ? p->form : F::none;
}

// The fields of one form from top to bottom. The result holds pointers to the entries
// door_config_fields() gives, not copies, and is empty for F::none.
std::vector<const ConfigFieldDef*> form_fields(ConfigForm form) {
  std::vector<const ConfigFieldDef*> out;
  // form_of() also answers F::none for a field without a row, so the second test keeps such fields
  // out when F::none itself is asked for. Without it they would be collected, and comparing two of
  // them below would abort in placement().
  for (const auto& f : door_config_fields())
    if (form_of(f) == form && form != F::none) out.push_back(&f);
  std::sort(out.begin(), out.end(), [](const ConfigFieldDef* a, const ConfigFieldDef* b) {
    return placement(*a).form_line < placement(*b).form_line;
  });
  return out;
}

// The views returned refer to string literals, so they can be kept for as long as the program
// runs.
std::string_view form_title(ConfigForm form) {
  switch (form) {
    case F::general: return "[ General Setup ]";
    case F::modem: return "[ Modem Setup ]";
    case F::security: return "[ Security/Times/Dates/Misc ]";
    // F::none is listed in place of a default label, so a compiler that warns about unhandled
    // enumerators can point out a form added without a title. It leaves the switch and gets the
    // empty title.
    case F::none: break;
  }
  return "";
}

// Kept as a list of its own because the wording is not just form_title() with HELP put in: the
// security form has "Date" here and "Dates" there. A new form needs a case in both.
std::string_view form_help_title(ConfigForm form) {
  switch (form) {
    case F::general: return "[ HELP General Setup ]";
    case F::modem: return "[ HELP Modem Setup ]";
    case F::security: return "[ HELP Security/Times/Date/Misc ]";
    case F::none: break;
  }
  // Reached for F::none, which has no help window title.
  return "";
}

}  // namespace kestro
