// The help screens of the setup forms: one per field, line n of the window
// is the n-th line of its text (lines separated by "\n", an empty line for a
// line number with nothing on it). Blanks at the end of a line belong to it:
// every line is centred on its own length. Line 0 is the field's prompt
// without its choices and its "=>".
#pragma once

#include <string_view>

namespace kestro {

inline constexpr std::string_view kHelpBbsName =
    "Your BBS Name" "\n"
    "" "\n"
    "Enter the name of your BBS" "\n"
    "Limited to 25 characters" "\n"
    "(ie: The Lantern Hall II BBS)" "\n"
    "" "\n"
    "Mixed case lettering acceptable" "\n"
    "" "\n"
    "Examples: THE LANTERN HALL II BBS or THE lantern HaLl Ii BbS";
// Each doubled backslash is one character on the screen and counts once in the centring. The blank
// before "Limited" belongs to its line: 25 characters start at cell 22, which puts the word itself
// at cell 23.
inline constexpr std::string_view kHelpCallersLogPath =
    "PATH & FILENAME of callers log" "\n"
    "" "\n"
    "Enter the path and filename of your callers log" "\n"
    " Limited to 55 characters" "\n"
    "[ (ie: C:\\PCB\\MAIN\\CALLER) for PCB 14.5/D ]" "\n"
    "or" "\n"
    "[ (ie: C:\\PCB\\MAIN\\CALLER1) for Node1 ]" "\n"
    "or" "\n"
    "[ (ie: C:\\PCB\\MAIN\\CALLER2) for Node2 ]";
// The digits explained here must stay those of the prompt's [0/1/2]. The paragraph lines are 63
// characters long, so they start at cell (69 - 63) / 2 = 3; the two blanks after "VERIFY.FON" are
// what keep that line in step with its neighbours.
inline constexpr std::string_view kHelpDuplicatePolicy =
    "Allow CALLS to PHONE NUMBERS/USER NAMES FOUND in database" "\n"
    "" "\n"
    "Enter 0, 1, or 2" "\n"
    "Limited to 1 character" "\n"
    "(ie: 0 = Yes / 1 = No - NoDisconnect / 2 = No - Disconnect)" "\n"
    "" "\n"
    "Set this switch to 0 to allow verification callback even though" "\n"
    "the users PHONE NUMBER/USER NAME has been FOUND in VERIFY.FON  " "\n"
    "database file. Set this switch to 1 so that if the users NAME  " "\n"
    "or PHONE NUMBER is FOUND they will not be re-verified! Set this" "\n"
    "switch to 2 so that if the users NAME or PHONE NUMBER is FOUND " "\n"
    "they will not be re-verified and will be AUTO-DISCONNECTED!    ";
inline constexpr std::string_view kHelpLocalAreaCode =
    "Your LOCAL AREA code is" "\n"
    "" "\n"
    "Enter your local area code number" "\n"
    "Limited to 3 numbers (ie: 813)" "\n"
    "" "\n"
    "" "\n"
    "Set this to your YOUR LOCAL AREA CODE'S NUMBER. This is used   " "\n"
    "throughout Kestro to make long distance calls and entries into " "\n"
    "the VERIFY.FON database file. You *MUST* place a NUMBER in this" "\n"
    "field.                                                         ";
// The three "ie:" lines are padded to 65 characters so that Y, N and P stand under each other from
// cell 2. The note refers to the field explained by kHelpStorePhone on the same form, so a change
// in what that field stores has to be reflected in both texts.
inline constexpr std::string_view kHelpComment2Mode =
    "Allow COMMENT FIELD 2 to be written to user record" "\n"
    "" "\n"
    "Enter Y or N or P" "\n"
    "Limited to 1 character/number" "\n"
    "ie: Y = Yes do enter Verified by Kestro in USERS COMMENT field 2 " "\n"
    "ie: N = No do NOT enter anything in USERS COMMENT field 2        " "\n"
    "ie: P = Yes do enter PHONE NUMBER Called in USERS COMMENT field 2" "\n"
    "" "\n"
    "Note: If you do choose option P, you should set the option of    " "\n"
    "placing the PHONE NUMBER Called into USERS BUSINESS/DATA Field   " "\n"
    "to N (No). Otherwise you will have this information in placed   " "\n"
    "into two different areas in the USERS Record.                   ";
// The paragraph lines are 63 characters each. The last one fills that length with words and needs
// no blanks; a shorter wording would need padding to keep its place.
inline constexpr std::string_view kHelpShowMatches =
    "Allow PHONE NUMBER MATCHES to be shown to users" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    "Set this switch to Y to allow Kestro to display the MATCHES, if" "\n"
    "FOUND in the VERIFY.FON database file to the user. Set this to " "\n"
    "N to disable the displaying of FOUND PHONE NUMBERS/USER NAMES  " "\n"
    "from the VERIFY.FON database file, only to be displayed LOCALLY";
// The last line has 21 characters of words and is padded to 63. Without the blanks it would start
// at cell 24 instead of cell 3 and break away from the paragraph.
inline constexpr std::string_view kHelpStorePhone =
    "Allow PHONE NUMBER USED to be placed into user's record" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    "Set this switch to Y to allow Kestro to insert the PHONE NUMBER" "\n"
    "the user uses to be verified with, into the BUSINESS/DATA PHONE" "\n"
    "field of the user's user record. Set this switch to N to       " "\n"
    "disable this feature.                                          ";
// The last line has 65 characters and the lines above it 64, yet they line up: the division drops
// the remainder, so (69 - 64) / 2 and (69 - 65) / 2 are both 2. A line of 63 would start one cell
// further right.
inline constexpr std::string_view kHelpDisconnectOnSuccess =
    "Disconnect ALL callers upon successful completion" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    "Set this switch to Y to make Kestro automatically disconnect ALL" "\n"
    "users upon a seccessful verification, no matter if they are a   " "\n"
    "local or long distance caller. NOTE: Kestro automatically will  " "\n"
    "disconnect ALL long distance callers upon seccessful verification";
// The paragraph lines are 64 characters long, leaving 2 blank cells on the left and 3 on the
// right, since the odd cell goes to the right.
inline constexpr std::string_view kHelpDisconnectOnAbort =
    "Disconnect ALL callers if they elect to ABORT verification" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    "Set this switch to Y to make Kestro automatically disconnect ALL" "\n"
    "users who QUIT/ABORT the verification. This way you can FORCE   " "\n"
    "users into using Kestro. Set this switch to N to allow users to " "\n"
    "ABORT the callback and return to PCBoard without upgrading.     ";
// The three blanks that open the later lines indent them under the first "ie:" line. They count in
// the length like the blanks at the end, so adding or removing an indent means adjusting the
// padding to stay at 65.
inline constexpr std::string_view kHelpExtendedLogging =
    "Activate extended logging of Kestro usage" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    "ie: Y - Will record every action that Kestro does, this will make" "\n"
    "   the log rather long, but does help in troubleshooting and     " "\n"
    "   getting you used to Kestro and how it operates. Setting this  " "\n"
    "   switch to N will only record the IMPORTANT actions Kestro does";
// The double blanks inside the last lines stretch them to the paragraph's 64 characters and are
// not typing slips to tidy away. At 15 lines this text has room for two more. The text asks for a
// command that begins with AT and ends with DT, which its own examples keep to.
inline constexpr std::string_view kHelpDialCommand =
    "Modem Dialing command" "\n"
    "" "\n"
    "Enter your modem's dialing command" "\n"
    "Limited to 19 characters" "\n"
    "(ie: ATM1X4Q0DT)" "\n"
    "" "\n"
    "You will need to experiment with this option. Normally you will " "\n"
    "only need ATX4Q0DT. If you have an HST or HST DS modem, I have  " "\n"
    "found that ATB1X4Q0DT to work very well with all verifications. " "\n"
    "HST modems can utilize anything up to X7 as the result code. Set" "\n"
    "this to X4 so that the extra results codes are NOT returned back" "\n"
    "to the door. If you wish, use M1 to turn your speaker on so that" "\n"
    "you can test & troubleshoot the door.  The Hayes compatible [AT]" "\n"
    "command must be  the beginning of  the string and  [DT] must end" "\n"
    "the string. Without the brackets [ ], of course.                ";
// The leading blank of the last line moves its words one cell to the right: 45 characters start at
// cell 12, so "Send" stands at cell 13. ATZ is the reset command of Hayes compatible modems.
inline constexpr std::string_view kHelpResetBeforeDial =
    "Reset modem before dialing" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    " Send an ATZ to the modem BEFORE dialing out.";
// There is no paragraph block here, so the lines carry no padding and each is centred by itself;
// the 53 characters of the last one start at cell 8. Window lines after the end of a text stay
// blank, so no empty lines are needed to fill it.
inline constexpr std::string_view kHelpLineClearSeconds =
    "Seconds to wait for phone line to clear" "\n"
    "" "\n"
    "Enter a number in SECONDS to wait before Dialing" "\n"
    "Limited to 1 number (ie:0 to 9)" "\n"
    "Suggest min. of 5 SECONDS, adjust to suit your needs.";
// The text gives 30 seconds for local calls and 45 or more for long distance, both within the two
// digits it allows. These numbers are advice to the reader only; changing them here changes no
// default.
inline constexpr std::string_view kHelpConnectWaitSeconds =
    "Seconds to DELAY/WAIT for a connection" "\n"
    "" "\n"
    "Enter a number in SECONDS." "\n"
    "Limited to 2 numbers (ie:0 to 99)" "\n"
    "Suggest min. of 30 SECONDS, adjust to suit your needs." "\n"
    "" "\n"
    "Set this switch to 30 seconds if all your going to do is allow  " "\n"
    "LOCAL verification callback. Set this to a higher number, say 45" "\n"
    "seconds or higher, if you allow long distance calling. Some long" "\n"
    "distance calling services take up to 15 extra seconds to make a " "\n"
    "call before the phone on the other end even starts ringing!     ";
inline constexpr std::string_view kHelpMnpModem =
    "Are you using an ERROR CORRECTING Modem (MNP) on this node" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    "Set this switch to Y if your using an MNP modem. Set this switch" "\n"
    "to N if you are not. Setting this switch to N will allow Kestro " "\n"
    "to wait 10 seconds more upon a good connection, while the users " "\n"
    "who are using an MNP modems, can take the extra time their modem" "\n"
    "requires to make a non-MNP connection.                          ";
// Each paragraph line opens with a blank and is padded to 65 characters, so the line starts at
// cell 2 and its words at cell 3. Dropping one of the leading blanks without adding one at the end
// would shift that line against the rest.
inline constexpr std::string_view kHelpFlushOnConnect =
    "FLUSH/CLEAR serial port upon a successful CONNECTION" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    " If you experience any problems upon a return connection, you    " "\n"
    " should set this switch to Y. If your using a HIGH SPEED MODEM   " "\n"
    " then set this switch to Y!                                      ";
// The screen test of this window checks these lines word for word, so a new wording needs the test
// changed with it. The last line is 65 characters with its two outer blanks: it starts at cell 2
// and its first letter stands at cell 3, where the test looks for the colour.
inline constexpr std::string_view kHelpForceOffHook =
    "FORCE Phone OFF HOOK before Dialing out" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    " If you have users knocking down your BBS line, turn this ON (Y) ";
// The closing sentence goes with the form's "Press F9 to edit LD time table" hint, which shows
// beside this field while it is Y and disappears when N is entered. If the key or that condition
// changes, this text has to follow.
inline constexpr std::string_view kHelpAllowLongDistance =
    "Allow LONG DISTANCE calls" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    "Set this switch to Y if your going to allow long distance calls." "\n"
    "Set this to N if you DO NOT want to make long distance callback " "\n"
    "verification. If you set this switch to Y, then you will need to" "\n"
    "setup your long distance calling time table. To access the time " "\n"
    "table screen, this switch must be set to Y and then PRESS F9.   ";
// Explains the switch only; the number of days is the subject of kHelpExpirationDays. The last
// line is padded from 59 to 64 characters, which moves its start from cell 5 to cell 2.
inline constexpr std::string_view kHelpAdjustExpiration =
    "Allow Door to ADJUST EXPIRATION DATE" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    "Set this switch to Y if you want Kestro to adjust expiration    " "\n"
    "dates. Set this switch to N if you do not want this option.     ";
// The text gives 0 a meaning of its own, the date 00-00-00, and not an advance of no days. Keep
// that sentence when rewording, since the prompt gives no hint of it.
inline constexpr std::string_view kHelpExpirationDays =
    "Number of days to ADJUST EXPIRATION DATE" "\n"
    "" "\n"
    "Enter a number" "\n"
    "Limited to 3 numbers (ie:0 to 999)" "\n"
    "Adjust to suit your needs." "\n"
    "" "\n"
    "Set this switch to the number of days you want to advance the   " "\n"
    "users expiration date to. Setting this to 365 will set the users" "\n"
    "expiration date to 1 year from the current date they are        " "\n"
    "verified and setting this to 0 will place 00-00-00 in to the    " "\n"
    "users expiration date field in his/her users record.            ";
// The text names the [SECURITY LEVEL GIVEN] field, which is the one explained by
// kHelpUpgradeLevel, so the two should change together. It has 14 lines, three short of the limit.
inline constexpr std::string_view kHelpAccessLevel =
    "Security level needed to ACCESS door" "\n"
    "" "\n"
    "Enter a number" "\n"
    "Limited to 2 numbers (ie:0 to 99)" "\n"
    "Adjust to suit your needs." "\n"
    "" "\n"
    "Set this switch to the security level required to access Kestro." "\n"
    "Any user with a SECURITY LEVEL of 110 or higher can access the  " "\n"
    "Door. This allows a Co-SysOp to preform maintenance. However...." "\n"
    "any level 110 user who uses the door and is successfully called," "\n"
    "WILL have their security level re-set to what you have defined  " "\n"
    "in the [SECURITY LEVEL GIVEN] field. This applies to all 110 and" "\n"
    "above users, with the exception of the user defined in SYSOP    " "\n"
    "user record #1. They will not have their security level re-set. ";
// The last line is padded from 60 to 64 characters; bare, it would start at cell 4, two cells to
// the right of the line above.
inline constexpr std::string_view kHelpUpgradeLevel =
    "Security level GIVEN upon successful completion" "\n"
    "" "\n"
    "Enter a number" "\n"
    "Limited to 2 numbers (ie:0 to 99)" "\n"
    "Adjust to suit your needs." "\n"
    "" "\n"
    "Set this switch to the security level you want to give to users " "\n"
    "who seccessfully complete the callback verification process.    ";
inline constexpr std::string_view kHelpExtraMinutes =
    "Amount of EXTRA time in minutes given upon successful completion" "\n"
    "" "\n"
    "Enter a number" "\n"
    "Limited to 3 numbers (ie:0 to 999)" "\n"
    "Adjust to suit your needs.";
inline constexpr std::string_view kHelpNoLocalAreaPrompt =
    "Disable LD calling prompt concerning local AREA CODE" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    "Set this switch to Y if your area requires SPECIAL dialing for  " "\n"
    "[LOCAL] but toll calls. For example, if your area can make toll " "\n"
    "calls by either prefixing your numbers with or without 1 and or " "\n"
    "requires the LOCAL AREA code to make toll calls, then set this  " "\n"
    "switch to Y. You MUST then EDIT the PREFIXLD.FON file properly  " "\n"
    "so that all the toll calls are handled correctly!               " "\n"
    "" "\n"
    "If your local area only requires a 1 prefixed to the number     " "\n"
    "being dialed, then set this switch to N.                        ";
// The last line is padded from 57 to 64 characters so that it starts at cell 2 with the two above
// it, not at cell 6.
inline constexpr std::string_view kHelpNoLdInfoScreen =
    "Disable LD User information screen" "\n"
    "" "\n"
    "Enter Y or N" "\n"
    "Limited to 1 character" "\n"
    "(ie: Y = Yes / N = No)" "\n"
    "" "\n"
    "If you allow LD calling, then set this switch to Y. This will   " "\n"
    "enable the file LDINFO.KX/KXG to be displayed to users, so you  " "\n"
    "can tell users of any special requirments for LD callers.       ";
inline constexpr std::string_view kHelpTollPrefixMode =
    "Enable/Use [Special PREFIXLD.FON - TW switch]" "\n"
    "" "\n"
    "Enter 0, 1, 2, or 3" "\n"
    "Limited to 1 character" "\n"
    "(ie: 0 = Disable * 1/2/3 = Enable with options)" "\n"
    "" "\n"
    "If you allow LD calling, then set this switch to 1, 2, or 3.    " "\n"
    "This switch is used with the PREFIXLD.FON file. If you enable it" "\n"
    "and allow LD calls, and the user answered NO to the prompt      " "\n"
    "'Are you a long distance caller', then the PREFIXLD.FON file is " "\n"
    "automatically searched to find a match against the users PREFIX " "\n"
    "he/she entered. If a match is found, then Kestro checks the 5th " "\n"
    "column of the matched PREFIX.   See PREFIXLD.FON for more info. " "\n"
    "If this switch is set to 1, 2, or 3, and a MATCH is NOT found,  " "\n"
    "then Kestro will automatically act as if it found a match and,  " "\n"
    "preform the functions discribed in the PREFIXLD.FON based upon  " "\n"
    "the number you enter here. 99% of you will set this switch to 0 ";

}  // namespace kestro
