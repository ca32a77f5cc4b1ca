#pragma once

#include <QSet>
#include <QString>

namespace orv {

// Lower-cased, keeping only Unicode letters and numbers: the form texts are
// compared in.
QString foldForMatch(const QString& text);

// Every pair of consecutive UTF-16 code units of the folded text; a folded
// text of one unit gives itself, an empty one the empty set.
QSet<QString> charBigrams(const QString& text);

// Jaccard index of the two bigram sets, in [0, 1]; 0 when either is empty.
double bigramSimilarity(const QString& a, const QString& b);

// Overlap coefficient of the two bigram sets: shared bigrams over the size of
// the smaller set, in [0, 1]; 0 when either is empty. Unlike the Jaccard
// index it reaches 1 when one text is contained in the other, which is what
// an echo of a shorter line looks like.
double wordOverlapRatio(const QString& a, const QString& b);

// An e-mail address a mail program takes as one recipient: no blanks, no
// leading "-" (never an option), a dotted domain.
bool isMailAddress(const QString& text);

}  // namespace orv
