// Installation of the area's services into the libraries below it (the text
// system's table loading, the direct transport's hand-over of the area).
#pragma once

// Installs them; called once when the program starts, again at no cost.
void shm_install_hooks(void);
