// Reply readers of the pop3 plugin: plain text in, result out.
#pragma once

constexpr int POP3_FAILED = -1;
constexpr int POP3_LOCKED = -2;

// Reply to PASS: 0 logged in, POP3_LOCKED when another session holds the mailbox,
// POP3_FAILED when the server refused the login.
int pop3_login_result(const char* reply);
// Message count of a reply to STAT ("+OK count size"); POP3_FAILED for a refusal or a
// reply without a count.
int pop3_stat_count(const char* reply);
