function r = results_in(folder)
  % plugin_results() with the plug-ins and functions of `folder` first on the
  % path (checked), which is taken off the path again afterwards.
  addpath(folder);
  unload = onCleanup(@() leave(folder));
  forget_plugins();
  assert(strcmp(plugin_folder(), folder), 'the plug-ins come from %s', folder);
  r = plugin_results();
end

function leave(folder)
  rmpath(folder);
  forget_plugins();
end
