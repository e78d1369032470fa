#pragma once

#include <QString>

// The reversible scrambling of the stored download link: UTF-8 bytes XOR-ed with a running
// 16-bit key that follows the scrambled bytes, written as upper-case hex pairs. It keeps the link
// from being read or edited at a glance; it is not encryption.
QString ScrambleText(const QString& text);

// The text ScrambleText made; empty when any hex pair is not valid. A last odd digit is ignored.
QString UnscrambleText(const QString& text);
