/*
 * Turns the outcome held in the variant into text: a closing word, a case name, or the name with
 * its payload. Each method visits the variant with a set of lambdas and keeps no state.
 * closingWord and caseName list the cases one by one with no catch-all, so a case added to the
 * variant does not compile until both name it. describe builds on caseName and has a catch-all, so
 * a new case with a payload compiles there but prints its bare name.
 */
#include "engine/run/RunOutcome.hpp"

#include "foundation/Overload.hpp"

namespace ferrow {

namespace {

// Spelled as words because std::to_string would turn a bool into an int and print 1 or 0.
const char* boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

// The word does not identify the case: PermissionDenied, Success and NoDCIM all give "ended". Code
// that must tell them apart needs caseName or the variant itself. The views point at string
// literals, so they stay valid after the outcome is gone.
std::string_view RunOutcome::closingWord() const {
    return std::visit(Overload{
                          [](const PermissionDenied&) { return std::string_view("ended"); },
                          [](const AlreadyUploaded&) { return std::string_view("already_uploaded"); },
                          [](const CloudDownloadFailed&) { return std::string_view("cloud_download_failed"); },
                          [](const CannotReachServer&) { return std::string_view("unreachable"); },
                          [](const Failed&) { return std::string_view("failure"); },
                          [](const Success&) { return std::string_view("ended"); },
                          [](const FilesKept&) { return std::string_view("files_kept"); },
                          [](const NoDCIM&) { return std::string_view("ended"); },
                          [](const NoMedia&) { return std::string_view("no_media"); },
                          [](const CancelledDuringGrace&) { return std::string_view("cancelled"); },
                          [](const EjectedWithoutCopy&) { return std::string_view("ejected_without_copy"); },
                          [](const CancelledSlowLink&) { return std::string_view("cancelled_slow_link"); },
                      },
                      value);
}

// Each case has a name of its own here, unlike in closingWord, and describe starts its text with
// it.
std::string_view RunOutcome::caseName() const {
    return std::visit(Overload{
                          [](const PermissionDenied&) { return std::string_view("permissionDenied"); },
                          [](const AlreadyUploaded&) { return std::string_view("alreadyUploaded"); },
                          [](const CloudDownloadFailed&) { return std::string_view("cloudDownloadFailed"); },
                          [](const CannotReachServer&) { return std::string_view("cannotReachServer"); },
                          [](const Failed&) { return std::string_view("failed"); },
                          [](const Success&) { return std::string_view("success"); },
                          [](const FilesKept&) { return std::string_view("filesKept"); },
                          [](const NoDCIM&) { return std::string_view("noDCIM"); },
                          [](const NoMedia&) { return std::string_view("noMedia"); },
                          [](const CancelledDuringGrace&) { return std::string_view("cancelledDuringGrace"); },
                          [](const EjectedWithoutCopy&) { return std::string_view("ejectedWithoutCopy"); },
                          [](const CancelledSlowLink&) { return std::string_view("cancelledSlowLink"); },
                      },
                      value);
}

std::string RunOutcome::describe() const {
    std::string name(caseName());
    // Overload resolution prefers a lambda naming the exact case over the generic one at the end,
    // which therefore takes just the cases without a payload, such as NoDCIM.
    return std::visit(Overload{
                          [&](const PermissionDenied& c) { return name + "(" + c.message + ")"; },
                          [&](const AlreadyUploaded& c) {
                              // AlreadyUploaded with deleted set reads "alreadyUploaded(deleted:
                              // true)".
                              return name + "(deleted: " + boolText(c.deleted) + ")";
                          },
                          [&](const CloudDownloadFailed& c) { return name + "(" + c.reason + ")"; },
                          [&](const CannotReachServer& c) { return name + "(" + c.message + ")"; },
                          [&](const Failed& c) { return name + "(failures: " + std::to_string(c.failures) + ")"; },
                          [&](const Success& c) {
                              // The unstamped count appears only when it is not zero: 3 gives
                              // "success(ejected: true, allSkipped: false, unstamped: 3)", while 0
                              // ends after allSkipped.
                              return name + "(ejected: " + boolText(c.ejected) +
                                     ", allSkipped: " + boolText(c.allSkipped) +
                                     (c.unstamped ? ", unstamped: " + std::to_string(c.unstamped) : std::string()) +
                                     ")";
                          },
                          [&](const FilesKept& c) {
                              return name + "(kept: " + std::to_string(c.kept) + ", ejected: " + boolText(c.ejected) +
                                     ")";
                          },
                          [&](const auto&) { return name; },
                      },
                      value);
}

}  // namespace ferrow
