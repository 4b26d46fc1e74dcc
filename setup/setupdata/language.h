// Texts of the current language and the ways of talking to the user.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Text index of a section of the current language; never null: the empty
// text stands for anything missing.
const char* LangText(int section, int index);

// Asks section-7 text `question` (Yes/No; empty counts as Yes), then shows
// section-7 text `information` when given and not empty. False: declined.
bool Confirm(int question, int information);

// Section-7 text `index` with the error file name in place of its "%s".
// buffer holds at least 1024 bytes.
void MessageWithSubject(char* buffer, int index);
constexpr size_t MESSAGE_SIZE = 1024;

// printf-like formatting that cannot be misled by a text from the setup
// data: "%s" takes text (later ones stay empty), "%d" takes number (so do
// "%i", "%u" and their "l" forms, "%u" without sign), "%%" is a percent
// sign; any other "%" is copied as it stands.
void FormatText(char* out, size_t capacity, const char* format, const char* text, int number);
