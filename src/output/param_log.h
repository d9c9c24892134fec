// The parameter log: one line per noted view, appended to "saved.txt".
#pragma once
#include <ctime>
#include <string>

#include "output/os_files.h"
#include "view/view.h"

extern const char kParamLogName[];

// "YYYY-mm-dd HH:MM:SS zoom cx cy cre cim hue maxIter mode " and CR LF; "C" number conventions.
std::string formatParamLogLine(const std::tm& local, const FractalParams& p, FractalMode mode);

// Reads one line back (with or without its CR LF and trailing space). Returns an empty
// string, or what is wrong with it; a zoom the six decimals turned into 0 is refused.
std::string parseParamLogLine(const std::string& line, FractalParams& p, FractalMode& mode);

// The most pixels the log's six decimals can move a view read back from it, in a frame of w x h
// pixels at zoom deepest (the largest zoom the frames reach, p.zoom for a single frame): half a
// unit of the last decimal on the centre, and on the zoom at the frame's farthest edge.
double logRoundingPixels(const FractalParams& p, int32_t w, int32_t h, double deepest);

// Appends the bytes as they are (CR LF stays two bytes everywhere), in one write of appendWhole
// (os_files.h): lines of two explorers never mix, a FIFO without a reader is refused at once,
// and a failed write is cut off again, so the log never keeps half a line for the next one to
// run into. error is 0 when the whole line is in the file, else the C runtime's error number:
// of the open when opened is false, of the write when it is true.
using LogAppend = AppendResult;
LogAppend appendToLog(const char* path, const std::string& line);

// The local time now, read once.
std::tm localTimeNow();
