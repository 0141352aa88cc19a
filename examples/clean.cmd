#CUPS-COMMAND
# SPDX-License-Identifier: Apache-2.0
# Clean all print heads.
Clean all
