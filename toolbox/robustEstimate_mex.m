%ROBUSTESTIMATE_MEX  The plug-in behind the estimator functions.
%   [model, inliers, info, status] = robustEstimate_mex('hyperplane', points, [], options)
%   [model, inliers, info, status] = robustEstimate_mex('subspace', points, dim, options)
%   [H, inliers, info, status]     = robustEstimate_mex('homography', x1, x2, options)
%   [F, inliers, info, status]     = robustEstimate_mex('fundamental', x1, x2, options)
%   [models, labels, info]         = robustEstimate_mex('multiple', data, kind, options)
%   defaults                       = robustEstimate_mex('defaults')
%   [...] = robustEstimate_mex(caller, nargout, <caller's arguments>)
%
%   Call fitHyperplaneRobust, fitSubspaceRobust, estimateHomographyRobust,
%   estimateFundamentalRobust or fitMultipleRobust instead: they pass their
%   name (caller), their number of outputs and their arguments to the last
%   form, which checks those arguments as their help describes and raises
%   errors and warnings under their names (caller:<reason>); their help
%   gives the inputs, outputs and errors. The other forms take the options
%   as the 1 x 1 struct options (fields NoiseSigma, Bandwidth, MaxDistance,
%   MatchScores, Kernel, MaxNumTrials, Confidence, Refine, Polish, Seed,
%   Verbose, NumThreads, ReturnFailures, and for 'multiple' MaxModels,
%   MinInliers, Dimension; absent fields take their defaults) and raise
%   robustEstimate_mex:<reason>. With ReturnFailures true, too few points
%   and no model found come back as status 1 and 2 (0: a model was found)
%   instead of errors. robustEstimate_mex('defaults') returns the struct of
%   every option's default as the core sets it (MaxDistance and MatchScores
%   [] for none, Confidence in percent).
%
%   See also fitHyperplaneRobust, fitMultipleRobust.
%   All the functions, one line each: Contents.m, beside the estimators.
