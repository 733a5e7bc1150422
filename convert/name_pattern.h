// Output names from a user's pattern: text copied, "%%" gives "%", and at
// most one integer conversion that formats the image index. The pattern is
// never handed to printf itself.
#pragma once

// Null when every index from 0 to lastIndex gives a name of at most 2047
// characters; otherwise the reason the pattern is refused.
const char *CheckNamePattern(const char *pattern, int lastIndex);

// Expands a pattern that CheckNamePattern accepted.
void ExpandNamePattern(const char *pattern, int index, char (&name)[2048]);
