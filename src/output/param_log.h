// The parameter log: one line per noted view, appended to "saved.txt".
#pragma once
#include <ctime>
#include <string>

#include "app/fractal_params.h"

extern const char kParamLogName[];

// "YYYY-mm-dd HH:MM:SS zoom cx cy cre cim hue maxIter mode " and CR LF; "C" number conventions.
std::string formatParamLogLine(const std::tm& local, const FractalParams& p, FractalMode mode);

// Reads one line back (with or without its CR LF and trailing space). Returns an empty
// string, or what is wrong with it; a zoom the six decimals turned into 0 is refused.
std::string parseParamLogLine(const std::string& line, FractalParams& p, FractalMode& mode);

// Appends the bytes as they are (binary mode, so CR LF stays two bytes everywhere).
// Returns 0, or the C runtime's error number when the file cannot be opened.
int appendToLog(const char* path, const std::string& line);

// The local time now, read once.
std::tm localTimeNow();
