// Kestrel text widgets: the GET object and READMODAL, the browse (TBrowse, TBColumn), the pick
// list (ACHOICE), the menu prompts (@ PROMPT / MENU TO), the alert box, the scroll bar, the memo editor host (MEMOEDIT).
// They draw and wait through the console port of console.h.
#pragma once

#include "kestrel/ui/browse.h"
#include "kestrel/ui/console.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/memoedit.h"
#include "kestrel/ui/picture.h"
#include "kestrel/ui/readmodal.h"
#include "kestrel/ui/scrollbar.h"
#include "kestrel/ui/widgets.h"
