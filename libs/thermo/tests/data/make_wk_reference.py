#!/usr/bin/python3
"""Independent surface-parcel CAPE of the Weisman-Klemp (1982) sounding.

Builds the sounding as the tests do (theta 300 K + 43 K (z/12 km)^1.25, RH
1 - 0.75 (z/12 km)^1.25, mixing ratio capped at 14 g/kg, hydrostatic Exner
integration every 250 m to 16 km), lifts the surface parcel dry to its LCL
and along a pseudo-adiabat (scipy solve_ivp), and integrates the positive
trapezoid area of g (Tvp - Tve)/Tve with exact virtual temperatures.
Writes wk_reference.csv.
"""
import math, numpy as np
from scipy.integrate import solve_ivp
g,cp,rd=9.81,1004.0,287.04
def es(tc): return 6.112*math.exp(17.67*tc/(tc+243.5))
def wk(qv0,dz=250,top=16000):
    n=int(top/dz)+1; z=np.arange(n)*dz
    th=np.where(z<=12000,300+43*(z/12000)**1.25,343*np.exp(g/(cp*213)*(z-12000)))
    rh=np.where(z<=12000,1-0.75*(z/12000)**1.25,0.25)
    qv=np.zeros(n)
    for _ in range(3):
        pi=np.zeros(n); pi[0]=1
        for k in range(1,n):
            pi[k]=pi[k-1]-g/cp*dz*0.5*(1/(th[k-1]*(1+0.61*qv[k-1]))+1/(th[k]*(1+0.61*qv[k])))
        T=th*pi; p=1000*pi**(cp/rd)
        for k in range(n):
            e=es(T[k]-273.15); qv[k]=min(qv0,rh[k]*0.622*e/(p[k]-e))
    return z,p,T,qv
z,p,T,qv=wk(0.014)
# parcel
w0=qv[0]; T0=T[0]; p0=p[0]
eps=0.622
def tv(t,w): return t*(1+w/eps)/(1+w)
# LCL by iteration: dry adiabat conserving w
theta=T0*(1000/p0)**(rd/cp)
def sat_w(t,pp):
    e=es(t-273.15); return eps*e/(pp-e)
# find p where sat_w(T_dry(p),p)=w0
lo,hi=200.0,p0
for _ in range(100):
    mid=0.5*(lo+hi); t=theta*(mid/1000)**(rd/cp)
    if sat_w(t,mid)>w0: hi=mid
    else: lo=mid
plcl=0.5*(lo+hi); tlcl=theta*(plcl/1000)**(rd/cp)
Lv=2.501e6
def lapse(pp,y):
    t=y[0]; ws=sat_w(t,pp)
    return [ (rd*t+Lv*ws)/pp/(cp+Lv*Lv*ws*eps/(rd*t*t)) ]
tp=[]
for k in range(len(z)):
    if p[k]>=plcl: tp.append(tv(theta*(p[k]/1000)**(rd/cp),w0))
    else:
        s=solve_ivp(lapse,(plcl,p[k]),[tlcl],rtol=1e-9); t=s.y[0][-1]; tp.append(tv(t,sat_w(t,p[k])))
tp=np.array(tp); te=tv(T,qv)
B=g*(tp-te)/te
cape=0;cin=0
for k in range(1,len(z)):
    a=0.5*(B[k]+B[k-1])*(z[k]-z[k-1])
    if a>0: cape+=a
    else: cin+=a
import os
out=os.path.join(os.path.dirname(os.path.abspath(__file__)),"wk_reference.csv")
with open(out,"w") as f:
    f.write("qv0_kgkg,p_lcl_hpa,sbcape_jkg\n")
    f.write(f"0.014,{plcl!r},{cape!r}\n")
