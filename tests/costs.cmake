# The tests that take longest, with their usual seconds on one run: ctest starts the costliest
# first, so a long test does not start last and hold up the end of the suite. Names a build does
# not register are passed over. Included by every test folder after its own tests.
foreach(entry
    e2e_journey_update=20 commands_late_token=16 worker_bridge_refused=16
    e2e_journey_settings_update=15 e2e_journey_settings_topup=12 GatewayProcess.AGatewayThatNeverListensIsStoppedAfterTheWait=10
    channels_feishu=10 e2e_journey_chat_approval=9 e2e_journey_chat_stream=9 e2e_journey_channels_wechat=8
    e2e_journey_channels_security=8 remote_link=8 e2e_updater=8 ui_unit_tests=7)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endforeach()
