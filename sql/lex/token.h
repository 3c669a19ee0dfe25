#pragma once
// Token kinds of the scanner. A single character used as punctuation or
// operator is its own code (1-255); 0 is the end of the text.

#include <cstdint>

namespace nx::sql::tok {

inline constexpr int kEnd = 0;
inline constexpr int kString = 256;        // string constant
inline constexpr int kName = 257;          // identifier that is not a keyword
inline constexpr int kInteger = 258;       // 0..32767
inline constexpr int kVariable = 259;      // name after `@` or `:`
inline constexpr int kReal = 260;          // double
inline constexpr int kLessEqual = 261;     // <=
inline constexpr int kNotEqual = 262;      // <> !=
inline constexpr int kGreaterEqual = 263;  // >= =>

// Keywords (reserved) and option words (looked up only where expected).
inline constexpr int kAll = 264, kAnd = 265, kAny = 266, kAs = 267, kFrom = 268, kIn = 269,
                     kLike = 270, kNot = 271, kOr = 272, kSelect = 273, kUnion = 274, kWhere = 275,
                     kIntersect = 276, kMinus = 277, kBetween = 278, kExists = 279, kIs = 280,
                     kNull = 281, kInRange = 282, kOutRange = 283, kBy = 284, kAsc = 285,
                     kOrder = 286, kDesc = 287, kGroup = 288, kHaving = 289, kDelete = 290,
                     kInsert = 291, kCreate = 292, kUpdate = 293, kSet = 294, kInto = 295,
                     kValues = 296, kTable = 297, kUnique = 298, kKey = 299, kNonKey = 300,
                     kEqualEqual = 301, kMin = 302, kMax = 303, kAvg = 304, kSum = 305,
                     kCount = 306, kLikeCase = 307, kOpen = 308, kClose = 309, kResults = 310,
                     kDrop = 311, kBrowse = 312, kRename = 313, kDiff = 314, kIndex = 315,
                     kTo = 316, kFix = 317, kBegin = 318, kCommit = 319, kRollback = 320,
                     kLink = 323, kNoLink = 324, kWork = 327, kDebug = 328, kTransTime = 329,
                     kVar = 330, kIf = 331, kElse = 332, kWhile = 333, kQuit = 334, kPack = 335,
                     kOuterLeft = 336,  // =*
    kOuterRight = 337,                  // *=
    kOuterBoth = 338,                   // **
    kSurrogate = 339, kAutoInc = 340, kCursNo = 341, kOptLink = 342, kNoOptLink = 343;

// Keywords from `select` on start statements: statement recovery stops there.
inline constexpr int kFirstStatementKeyword = kSelect;

}  // namespace nx::sql::tok
