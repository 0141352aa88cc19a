#CUPS-COMMAND
# SPDX-License-Identifier: Apache-2.0
# Print the nozzle check page.
PrintSelfTestPage
