Clean
Clean all
Clean black
Cleanxall
Clean	black
Clean allblack
Clean #weekly
Cleaning
Clean
Clean colour
