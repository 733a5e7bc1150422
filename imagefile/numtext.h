// Numbers from argument and header text, converted without a syntax check.
#pragma once

// Decimal integer as atoi reads it (leading white space, a sign, digits;
// no digits gives 0), saturated to the int range instead of overflowing.
int ArgInt(const char *text);

// Decimal real as atof reads it; text without a number gives 0.
double ArgReal(const char *text);

// Scans up to max integers as sscanf with "%d %d ..." would: white space
// before each number, a sign, at least one digit; stops at the first
// failure. Values beyond the int range saturate. Returns the count read.
int ScanInts(const char *text, int *values, int max);
