// Resource identifiers shared by the resource script and the code.
#pragma once

#define IDI_FORM1 1
#define IDI_OPEN 2
#define IDI_OPEN_DISABLED 3
