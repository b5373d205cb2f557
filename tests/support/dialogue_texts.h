/*
 * Holds plain compile-time views over string literals, so nothing is built or freed at run time
 * and the views stay valid for the whole process. Tags such as [GREEN] are ordinary characters
 * here, and blanks and newlines count in any exact comparison.
 */
#pragma once

// The login dialogue's texts as the driver sends them, with their colour
// tags: the one copy that the driver's tests (tests/driver/dialogue.h) and
// the tests that play over TCP (tests/e2e/game.h) both compare against.

#include <string_view>

namespace tarnhold::fixture {

// The last two pieces join as "obly\n" and "\n\n", so the banner ends in three newlines: one
// closes the line, two leave blank lines.
inline constexpr std::string_view kBanner =
    "\n\n"
    "[GREEN]Tarn[WHITE]hold - a world of stone and story\n"
    "\n"
    "    [GREEN]T[WHITE]read\n"
    "    [GREEN]A[WHITE]ll\n"
    "    [GREEN]R[WHITE]oads\n"
    "    [GREEN]N[WHITE]obly\n"
    "\n\n";
inline constexpr std::string_view kAccountQuestion =
    "Please enter your account ID or just press [CYAN]ENTER[WHITE] to create a new account:";
inline constexpr std::string_view kPasswordQuestion =
    "Enter character's password or just press [CYAN]ENTER[WHITE] to abort:";
// Opens in red with no closing tag, unlike the questions above, which return to [WHITE] after
// their coloured word.
inline constexpr std::string_view kIncorrect =
    "[RED]Account or password is incorrect. Please try again.";
inline constexpr std::string_view kAlreadyLoggedIn = "[RED]That account is already logged in!";
// The blank after "problem" must stay, because adjacent literals join with nothing between them.
inline constexpr std::string_view kSqueak =
    "[RED]An embarrassed sounding little voice squeaks 'Sorry... there seems to be a problem "
    "restoring you. Please contact the MUD Admin staff.";
// The newline comes before [WHITE], so a match on the start of the menu must include it.
inline constexpr std::string_view kMenu =
    "\n[WHITE]Please select one of the following options:\n\n"
    "    [GREEN]1[WHITE] - Enter the game\n"
    "    [GREEN]2[WHITE] - Read latest news\n"
    "    [GREEN]3[WHITE] - Quit\n";

// The account creation dialogue's questions and explanations.
inline constexpr std::string_view kNewAccount = "Enter your new account ID:";
inline constexpr std::string_view kNewPassword = "Enter a password for your account:";
inline constexpr std::string_view kVerify = "Please verify your password by entering it again:";
inline constexpr std::string_view kNameExplanation =
    "The name for you character must be a single word. It is prefferable that you use upper or "
    "lower cased characters in the range A to Z without diacritics as this could make it "
    "difficult for others to talk to and interact with you.\n";
inline constexpr std::string_view kNameQuestion = "Enter a name for your character:";
// Ends in a newline, unlike the name question.
inline constexpr std::string_view kGenderQuestion =
    "What gender would you like your character to be?\n\n\tF - Female\n\tM - Male\n";

}  // namespace tarnhold::fixture
