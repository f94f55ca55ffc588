#pragma once

// Start-up tuning of glibc's allocator for a process whose work comes in large bursts.

namespace mailtally {

// Makes malloc keep what a burst (a scrape of a large table) freed, for the next one: blocks of
// up to 32 MiB come from the heap instead of fresh mappings, and free memory is not handed back
// to the system. The next burst then touches no new pages, which would otherwise cost a page
// fault per 4 KiB. The price: the resident size stays at the largest burst's high-water mark.
// Returns false if the allocator refused a setting.
bool keepFreedMemoryForReuse();

}  // namespace mailtally
