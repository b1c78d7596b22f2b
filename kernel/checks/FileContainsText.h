// The text search of a downloaded file, shared by the FTP, TFTP and SFTP checks: whether a text
// file holds a pattern, ignoring the case of ASCII letters. Uses no thread state; safe from any
// thread.
#pragma once

// 1 when the file holds the pattern, 0 when not, when the file cannot be opened, or when the
// path or the pattern is empty. The file is read line by line in pieces of at most
// kFileSearchPieceLength characters; a match may span two pieces of one long line, never two
// lines. A line with a byte 0xFF stops the search with isBinary = 1 (result 0).
int FileContainsText(const char* path, const char* pattern, int& isBinary);

inline constexpr int kFileSearchPieceLength = 4095;
