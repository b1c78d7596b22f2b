// Report delivery helpers of the engine's MailReport and OpenReport: the HTML body made of a
// mail note, the containment test for attachments, and showing a report on the desktop.
// Stateless; any thread may call them.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/KvcString.h"

// The note with every CR LF replaced by CR LF "<BR>" CR LF.
void TwRpNoteToHtml(const char* note, CKvcString& out);
// true when path names a regular file whose resolved folder is the resolved folder given, so
// that neither "..", a link nor another file can be slipped in as an attachment.
bool TwRpIsFileInFolder(const std::string& path, const std::string& folder);
// Shows path with the desktop's file association: xdg-open started from an argument vector,
// no shell. 0 when started; -1 without a display or without xdg-open (logged).
int32_t TwRpOpenFile(const char* path, int logFlag);
