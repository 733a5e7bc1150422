// The blank model of a program, fixed at build time by one of the
// definitions MODEL_REFMEAN ... MODEL_SIDES: `model`, its name MODEL_TEXT and
// its margin arguments MARGIN_TEXT for the usage line.
#pragma once

#include "normalise/blank.h"

namespace {

#if defined(MODEL_REFMEAN)
constexpr Model model = Model::refmean;
#define MODEL_TEXT "refmean"
#define MARGIN_TEXT "top left right"
#elif defined(MODEL_REFSCALE)
constexpr Model model = Model::refscale;
#define MODEL_TEXT "refscale"
#define MARGIN_TEXT "top left right"
#elif defined(MODEL_REFLINE)
constexpr Model model = Model::refline;
#define MODEL_TEXT "refline"
#define MARGIN_TEXT "top left right"
#elif defined(MODEL_REFFIT)
constexpr Model model = Model::reffit;
#define MODEL_TEXT "reffit"
#define MARGIN_TEXT "top left right"
#elif defined(MODEL_TOPROWS)
constexpr Model model = Model::toprows;
#define MODEL_TEXT "toprows"
#define MARGIN_TEXT "top"
#elif defined(MODEL_SIDES)
constexpr Model model = Model::sides;
#define MODEL_TEXT "sides"
#define MARGIN_TEXT "left right"
#else
#error "build with MODEL_REFMEAN, _REFSCALE, _REFLINE, _REFFIT, _TOPROWS or _SIDES"
#endif

} // namespace
