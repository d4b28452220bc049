// The compiler's data dictionary: the dictionary's own lookups installed
// behind the compiler's `VicDictionary` table.
#pragma once

// Sets the dictionary to local mode (the compiler's own caches of tables
// and domains, read from the dumps) and installs its lookups.
void vic_init_dictionary();
