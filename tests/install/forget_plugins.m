function forget_plugins()
  % Unloads the plug-ins and the functions that call them, so that the next
  % call finds them on the path anew.
  clear('-f', 'robustFit_mex', 'separateInliers_mex', 'inlierRatio_mex', 'bandFromRatio_mex', ...
        'robustEstimate_mex', 'fitHyperplaneRobust', 'estimateHomographyRobust');
end
